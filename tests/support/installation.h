#pragma once

#include <memory>
#include <string>

#include "base/bytes.h"
#include "support/records.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace renumbra::testing {

// The program's two prompts, as the screen shows them.
inline const std::string kFirstPrompt = "What is the current Skyweave node number? ";
inline const std::string kSecondPrompt = "What is the future Skyweave node number? ";

// A tmpfs of `size` (as mount takes it: "600k") at `place`/disk, unmounted when the object
// goes. Mounting needs root: where it cannot mount, path() is empty.
class SmallDisk {
 public:
  SmallDisk(const TempDir& place, const std::string& size);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  const std::string& path() const { return path_; }
  // Gives the disk another size, keeping what it holds.
  bool resize(const std::string& size) const;

 private:
  std::string path_;
};

// Where an installation is laid out: an existing directory, such as a mounted disk's root.
struct InDirectory {
  std::string root;
};

// An installation in a fresh temporary directory (or a given one) mapped as drive C: main
// directory C:\BBS with database.cfg and syspaths.cfg, data directory C:\BBS\DATA.
class Installation {
 public:
  explicit Installation(const Bytes& data_field = "C:\\BBS\\DATA");
  explicit Installation(const InDirectory& where, const Bytes& data_field = "C:\\BBS\\DATA");

  std::string main() const { return root_ + "/BBS"; }
  std::string data() const { return root_ + "/BBS/DATA"; }
  std::string root() const { return root_; }
  void put_data(const std::string& name, const Bytes& bytes) const;
  // A new empty directory outside the main directory, to start a run that must be refused.
  std::string make_outside_directory() const;
  Bytes data_file(const std::string& name) const { return read_file(data() + "/" + name); }

  // Runs renumbra in the main directory with the replies as its input.
  ProgramResult run(const Bytes& input, const std::string& directory = "") const;
  ProgramResult run_with(const ProgramRun& run) const;
  // The same under strace, which makes `call` fail with `error` as `when` says (call numbers,
  // counted for each thread apart, as strace's inject= takes them; empty for every call).
  ProgramResult run_with_failing(const Bytes& input, const std::string& call,
                                 const std::string& error, const std::string& when) const;

 private:
  void lay_out(const Bytes& data_field) const;

  std::unique_ptr<TempDir> owned_;
  std::string root_;
};

}  // namespace renumbra::testing
