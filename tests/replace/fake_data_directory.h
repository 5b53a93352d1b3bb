#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/failure.h"
#include "host/files/files.h"
#include "host/files/prepared_replacement.h"
#include "host/names/drives.h"
#include "replace/replacement_session.h"
#include "support/fake_file_system.h"

namespace renumbra::testing {

// The data directory C:\DATA (/c/DATA) on the fake file system, with a drive table, a file table
// and a replacement session over it, as Host builds them on a real disk.
struct FakeDataDirectory {
  FakeDataDirectory();

  // The host path of `leaf` in the data directory.
  static std::string path(const std::string& leaf);
  // The host path of the data file BASE.DAT.
  static std::string data_path(const std::string& base) { return path(base + ".DAT"); }
  Location where(const Bytes& name);

  // Reads BASE.DAT and writes BASE.NEW holding `fresh` in its place through the file table, as
  // a rewrite does, and hands both over.
  PreparedReplacement prepare_pair(const std::string& base, const std::string& fresh);
  // prepare_pair, handed to the session.
  void add_pair(const std::string& base, const std::string& fresh);
  // For each base: BASE.DAT made holding "old BASE", then add_pair with "new BASE".
  void add_pairs(const std::vector<std::string>& bases);
  void make_data_file(const std::string& base, const std::string& bytes, unsigned mode = 0644);

  // The session looks at the files other programs hold on threads of their own.
  FakeFileSystem& fs = lasting_fake_file_system();
  DriveTable drives;
  FileTable files;
  ReplacementSession session;
};

// What an action raised, with its explanation; number 0 when it completed.
struct Explained {
  int number = 0;
  std::uint32_t address = 0;
  std::string detail;
};
Explained explained_failure_of(const std::function<void()>& action);

// The calls made before the first rename (all of them when none was made).
std::vector<std::string> calls_before_first_rename(const FakeFileSystem& fs);

}  // namespace renumbra::testing
