/*
 * Builds drive tables over a temporary directory tree and checks how DOS-style names and
 * directories map to host paths. A table takes its drives from settings, an emulator configuration
 * or both, and picks the current drive from the working directory. After that, locate turns a name
 * into a location, host_path gives the host's spelling, and change_directory moves the starting
 * point for relative names. Unusable settings throw SetupError while the table is built; bad names
 * raise a numbered error at the address passed in.
 */
#include "host/names/drives.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>

#include "support/drive_table.h"
#include "support/failure_of.h"
#include "support/temp_dir.h"

namespace renumbra {
namespace {

using testing::failure_of;
using testing::kAnyAddress;

using testing::file_number;
using testing::kAnyAddress;

using testing::TempDir;

class DrivesTest : public ::testing::Test {
 protected:
  // Directory and file names mix upper and lower case on purpose, so a lookup that answers in the
  // caller's spelling instead of the one on disk shows up.
  void SetUp() override {
    testing::make_directory(root / "BBS");
    testing::make_directory(root / "BBS/Data");
    testing::make_directory(root / "other");
    testing::write_file(root / "BBS/Data/users.dat", "x");
  }
  TempDir root;
};

TEST_F(DrivesTest, CurrentDriveIsTheLongestMappedDirectoryHoldingTheWorkingDirectory) {
  DriveTable drives = testing::drive_table(
      {{"RENUMBRA_DRIVE_C", root.path()}, {"RENUMBRA_DRIVE_D", root / "BBS"}}, root / "BBS/Data");
  // Both drives hold the working directory BBS/Data, but D reaches further down, so D wins and
  // what remains below it, Data, is its current directory.
  EXPECT_EQ(drives.current_drive(), 'D');
  EXPECT_EQ(drives.current_directory_text(), "D:\\Data");
  // C also contains the working directory, yet as it was not chosen it starts at its own root.
  EXPECT_EQ(drives.current_directory_text('C'), "C:\\");
  // Without settings the host's root is drive Z.
  DriveTable plain = testing::drive_table({}, root / "BBS");
  EXPECT_EQ(plain.current_drive(), 'Z');
  std::string shown = root / "BBS";
  // The host path starts with a slash, so after this exchange "Z:" in front of it is already a
  // full DOS path.
  for (char& c : shown) c = c == '/' ? '\\' : c;
  EXPECT_EQ(plain.current_directory_text(), "Z:" + shown);
}

TEST_F(DrivesTest, RefusesUnusableSettings) {
  static const struct {
    const char* name;
    std::map<std::string, std::string> settings;
  } cases[] = {
      {"relative path", {{"RENUMBRA_DRIVE_C", "relative/dir"}}},
      {"empty", {{"RENUMBRA_DRIVE_C", ""}}},
      {"missing directory", {{"RENUMBRA_DRIVE_C", "/no/such/directory/at/all"}}},
      {"a file", {{"RENUMBRA_DRIVE_C", "/etc/passwd"}}},
  };
  for (const auto& c : cases) {
    // The exception comes from building the table, before any name is looked up.
    EXPECT_THROW(testing::drive_table(c.settings, root.path()), SetupError) << c.name;
  }
  // Z: moved away from the root leaves the working directory on no drive.
  EXPECT_THROW(testing::drive_table({{"RENUMBRA_DRIVE_Z", root / "other"}}, root / "BBS"),
               SetupError);
}

TEST_F(DrivesTest, ResolvesNamesWithoutRegardToLetterCase) {
  DriveTable drives = testing::drive_table({{"RENUMBRA_DRIVE_C", root.path()}}, root / "BBS");
  static const struct {
    Bytes name;
    // Holds the spelling on disk for parts that exist; the last part of a missing file keeps the
    // caller's, as in NEW.DAT. Surplus ".." steps stop at the drive's root, and a name ends at its
    // first NUL: of the 19 bytes in the last case, the 14 before the NUL count.
    const char* host;  // below the root
    bool exists;
  } cases[] = {
      {"DATA\\USERS.DAT", "/BBS/Data/users.dat", true},
      {"c:\\bbs\\data\\Users.Dat", "/BBS/Data/users.dat", true},
      {"C:/BBS/DATA/USERS.DAT", "/BBS/Data/users.dat", true},
      {"\\BBS\\.\\DATA\\..\\DATA\\USERS.DAT", "/BBS/Data/users.dat", true},
      {"..\\..\\..\\BBS\\DATA\\USERS.DAT", "/BBS/Data/users.dat", true},
      {"DATA\\NEW.DAT", "/BBS/Data/NEW.DAT", false},
      {Bytes("DATA\\USERS.DAT\0junk", 19), "/BBS/Data/users.dat", true},
  };
  for (const auto& c : cases) {
    Location where = drives.locate(kAnyAddress, c.name);
    EXPECT_EQ(drives.host_path(where), root.path() + c.host) << c.name;
    EXPECT_EQ(where.exists, c.exists) << c.name;
  }
}

TEST_F(DrivesTest, MissingDirectoriesAndUnmappedDrivesAreRaisedAsPathNotFound) {
  DriveTable drives = testing::drive_table({{"RENUMBRA_DRIVE_C", root.path()}}, root / "BBS");
  // The third name uses a file as if it were a directory, which fails just like a directory that
  // does not exist.
  for (const char* name : {"NOWHERE\\USERS.DAT", "Q:\\DATA", "DATA\\USERS.DAT\\X"}) {
    // A distinct address here and in the loop below proves that the error carries the one passed
    // to the call.
    EXPECT_EQ(failure_of([&] { drives.locate(ErrorAddress{42}, name); }), (testing::Raised{76, 42}))
        << name;
  }
  for (const char* path : {"", "NOWHERE", "DATA\\USERS.DAT", "Q:\\"}) {
    EXPECT_EQ(failure_of([&] { drives.change_directory(ErrorAddress{43}, path); }),
              (testing::Raised{76, 43}))
        << path;
  }
  // The failed changes above must leave the current directory where it was.
  EXPECT_EQ(drives.current_directory_text(), "C:\\BBS");
}

// A name made or removed is noted in the directory its location lies in, and found so without
// that directory being read again.
TEST_F(DrivesTest, NotesKeepTheIndexOfTheLocationsDirectoryTrue) {
  DriveTable drives = testing::drive_table({{"RENUMBRA_DRIVE_C", root.path()}}, root / "BBS");
  Location made = drives.locate(kAnyAddress, "DATA\\NEW.DAT", Missing::kExpected);
  ASSERT_FALSE(made.exists);
  Location gone = drives.locate(kAnyAddress, "DATA\\USERS.DAT");
  ASSERT_TRUE(gone.exists);
  // Taken after both lookups, so their reading of the directory is already counted and any later
  // reading would raise the number.
  std::uint64_t reads = drives.index().reads();
  testing::write_file(root / "BBS/Data/NEW.DAT", "");
  drives.note_added(made);
  // The disk changes first and the note follows; the index learns of the removal from the note
  // alone.
  ASSERT_EQ(std::remove((root / "BBS/Data/users.dat").c_str()), 0);
  drives.note_removed(gone);
  EXPECT_TRUE(drives.locate(kAnyAddress, "data\\new.dat", Missing::kExpected).exists);
  EXPECT_FALSE(drives.locate(kAnyAddress, "DATA\\USERS.DAT", Missing::kExpected).exists);
  EXPECT_EQ(drives.index().reads(), reads);
}

TEST_F(DrivesTest, ChangeDirectorySetsTheNamedDrivesDirectoryOnly) {
  DriveTable drives = testing::drive_table(
      {{"RENUMBRA_DRIVE_C", root / "BBS"}, {"RENUMBRA_DRIVE_D", root / "other"}}, root / "BBS");
  // Given in lower case, shown below as it is spelled on disk.
  drives.change_directory(kAnyAddress, "data");
  EXPECT_EQ(drives.current_directory_text(), "C:\\Data");
  // Sets the directory of D but does not make D current, so the relative ".." that follows still
  // moves C from Data to its root.
  drives.change_directory(kAnyAddress, "D:\\");
  EXPECT_EQ(drives.current_drive(), 'C');
  drives.change_directory(kAnyAddress, "..");
  EXPECT_EQ(drives.current_directory_text(), "C:\\");
  drives.change_directory(kAnyAddress, "..");  // never above the mapped directory
  EXPECT_EQ(drives.current_directory_text(), "C:\\");
  // Without a backslash after the colon the path is relative to C's current directory, which is
  // the root at this point.
  drives.change_directory(kAnyAddress, "C:DATA");
  EXPECT_EQ(drives.current_directory_text(), "C:\\Data");
}

TEST_F(DrivesTest, TheEmulatorsMountsMapDrivesAndSettingsOverrideThem) {
  testing::make_directory(root / "home");
  testing::make_directory(root / "home/dosbox");
  // Covers a path below the home directory, a quoted one with an option, an image and a directory
  // that does not exist.
  testing::write_file(root / "dosbox.conf", "[autoexec]\nmount c ~/dosbox\nmount d \"" +
                                                root / "other" + "\" -t dir\nimgmount e " +
                                                root / "disk.img" + "\nmount q /no/such\n");
  std::map<std::string, std::string> settings = {{"RENUMBRA_DOSBOX_CONF", root / "dosbox.conf"},
                                                 {"HOME", root / "home"},
                                                 {"RENUMBRA_DRIVE_Q", root / "BBS"}};
  std::vector<std::string> notes;
  // The lookup stands in for the environment: it returns null for a name that is not set, and
  // otherwise a pointer into settings, which must outlive the call.
  DriveTable drives = DriveTable::from_settings(
      os::native_file_system(),
      [&](const char* name) -> const char* {
        auto it = settings.find(name);
        return it == settings.end() ? nullptr : it->second.c_str();
      },
      root / "BBS/Data", [&](const std::string& note) { notes.push_back(note); });
  // Q: is the setting's, not the configuration's missing directory; it holds the working one.
  EXPECT_EQ(drives.current_directory_text(), "Q:\\Data");
  EXPECT_EQ(drives.host_path(drives.locate(kAnyAddress, "C:\\")), root / "home/dosbox");
  EXPECT_EQ(drives.host_path(drives.locate(kAnyAddress, "D:\\")), root / "other");
  EXPECT_FALSE(drives.is_mapped('E'));
  // Neither the settings nor the configuration name Z, so it comes from the table itself,
  // alongside the mounted drives.
  EXPECT_TRUE(drives.is_mapped('Z'));
  // The image is the sole thing reported: the missing directory for Q leaves no note, since the
  // setting took its place.
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].find("E: is mounted as an image"), std::string::npos) << notes[0];
}

TEST_F(DrivesTest, AnUnusableConfigurationOrMountIsRefused) {
  // A directory under the configuration's name exists but cannot be read as a file.
  testing::make_directory(root / "unreadable.conf");
  testing::write_file(root / "missing-dir.conf", "[autoexec]\nmount c " + root / "gone" + "\n");
  testing::write_file(root / "relative.conf", "[autoexec]\nmount c dosbox/c\n");
  static const struct {
    const char* name;
    const char* file;
    const char* message;
  } cases[] = {
      {"no such file", "none.conf", "cannot be read"},
      {"a directory", "unreadable.conf", "cannot be read"},
      {"a mount of a missing directory", "missing-dir.conf", "line 2 (mount C) names no existing"},
      {"a relative mount", "relative.conf", "must be an absolute path"},
      {"empty", nullptr, "names no file"},
  };
  for (const auto& c : cases) {
    // A null file stands for a setting that is present but empty, which is refused rather than
    // treated as not set.
    std::string conf = c.file ? root / c.file : "";
    try {
      testing::drive_table({{"RENUMBRA_DOSBOX_CONF", conf}}, root.path());
      // Records the failure without leaving the loop, so the remaining cases still run.
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const SetupError& error) {
      // Looks for a fragment, because the full message may hold the temporary path, which differs
      // from run to run.
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos)
          << c.name << ": " << error.what();
    }
  }
}

}  // namespace
}  // namespace renumbra
