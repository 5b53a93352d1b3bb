/*
 * Sets up a data directory on a fake drive C: and carries replacements through the same steps as a
 * run: open the data file, write its companion, prepare the pair and add it to the session. The
 * tests share these helpers and inspect the fake file system afterwards, through its bytes or its
 * log of calls.
 */
#include "replace/fake_data_directory.h"

#include <algorithm>

#include "support/drive_table.h"
#include "support/failure_of.h"

namespace renumbra::testing {

namespace {

// Drive C:'s root: a path from the root on every host (a network share's form on Windows).
constexpr const char* kDrive = "//c";
// Every pair uses the same two file numbers, so pairs are prepared one after another, never side
// by side.
constexpr FileNumber kDataFile{2};
constexpr FileNumber kCompanionFile{3};

// Returns its argument so that it can run within the initialiser of drives: the directories must
// exist when drive_table gets the file system, and the constructor's body would come too late.
FakeFileSystem& with_data_directory(FakeFileSystem& fs) {
  fs.add_directory(kDrive);
  fs.add_directory(std::string(kDrive) + "/DATA");
  return fs;
}

}  // namespace

FakeDataDirectory::FakeDataDirectory()
    : drives(drive_table({{"RENUMBRA_DRIVE_C", kDrive}}, std::string(kDrive) + "/DATA",
                         with_data_directory(fs))),
      files(fs, drives),
      session(fs, drives) {}

std::string FakeDataDirectory::path(const std::string& leaf) {
  return std::string(kDrive) + "/DATA/" + leaf;
}

Location FakeDataDirectory::where(const Bytes& name) { return drives.locate(kAnyAddress, name); }

void FakeDataDirectory::make_data_file(const std::string& base, const std::string& bytes,
                                       unsigned mode) {
  fs.add_file(path(base + ".DAT"), bytes, mode);
}

// The data file must exist already and is opened first, since the companion is opened as the
// replacement for that file number.
PreparedReplacement FakeDataDirectory::prepare_pair(const std::string& base,
                                                    const std::string& fresh) {
  files.open_binary(kAnyAddress, kDataFile, base + ".DAT", BinaryAccess::kReadWriteExisting);
  files.open_replacement(kAnyAddress, kCompanionFile, base + ".NEW", where(base + ".NEW"),
                         kDataFile);
  files.write_bytes(kAnyAddress, kCompanionFile, fresh);
  return files.prepare_replacement(kAnyAddress, kCompanionFile, kDataFile);
}

void FakeDataDirectory::add_pair(const std::string& base, const std::string& fresh) {
  session.add(kAnyAddress, prepare_pair(base, fresh));
}

void FakeDataDirectory::add_pairs(const std::vector<std::string>& bases) {
  for (const std::string& base : bases) {
    make_data_file(base, "old " + base);
    add_pair(base, "new " + base);
  }
}

// Without a failure the result is a default one, with number 0 and an empty detail. Exceptions
// other than Failure pass through to the test.
Explained explained_failure_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const Failure& failure) {
    return {failure.error_number(), static_cast<std::uint32_t>(failure.error_address()),
            failure.detail()};
  }
  return {};
}

// Works on a copy of the log. If no data file was renamed, nothing is erased and all calls are
// returned.
std::vector<std::string> calls_before_first_rename(const FakeFileSystem& fs) {
  std::vector<std::string> calls = fs.calls();
  // The renames of data files, not of the backup folder's manifest put in place.
  auto rename = std::find_if(calls.begin(), calls.end(), [](const std::string& c) {
    return c.starts_with("rename ") && c.ends_with(".DAT");
  });
  calls.erase(rename, calls.end());
  return calls;
}

}  // namespace renumbra::testing
