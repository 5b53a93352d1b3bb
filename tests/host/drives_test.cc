/*
 * Builds drive tables from settings and a working directory over a real directory tree, and checks
 * how DOS-style names become host paths. The table holds a current drive and a current directory
 * per drive; locate() reads names against them and change_directory() alters them. Failures after
 * set-up are raised with the caller's address, while bad settings throw SetupError when the table
 * is built.
 */
#include "host/drives.h"

#include <gtest/gtest.h>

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
  // Data and users.dat are not in upper case, so the upper-case names in the tests match them only
  // if letter case is ignored.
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
  // The working directory lies under both mapped directories; D's is the longer, so D becomes
  // current and C starts at its root.
  EXPECT_EQ(drives.current_drive(), 'D');
  EXPECT_EQ(drives.current_directory_text(), "D:\\Data");
  EXPECT_EQ(drives.current_directory_text('C'), "C:\\");
  // Without settings the host's root is drive Z.
  DriveTable plain = testing::drive_table({}, root / "BBS");
  EXPECT_EQ(plain.current_drive(), 'Z');
  // Drive Z is the host's root, so its text is the whole host path with the slashes turned.
  std::string shown = root / "BBS";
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
  // A missing last part is no failure: NEW.DAT keeps its given spelling below the directory as
  // found, with exists false. Surplus .. parts stop at the drive's root. In the last case the 19
  // bytes include a NUL after 14, and the name ends there.
  for (const auto& c : cases) {
    Location where = drives.locate(kAnyAddress, c.name);
    EXPECT_EQ(drives.host_path(where), root.path() + c.host) << c.name;
    EXPECT_EQ(where.exists, c.exists) << c.name;
  }
}

TEST_F(DrivesTest, MissingDirectoriesAndUnmappedDrivesAreRaisedAsPathNotFound) {
  DriveTable drives = testing::drive_table({{"RENUMBRA_DRIVE_C", root.path()}}, root / "BBS");
  // A missing directory, an unmapped drive and a file used as a directory all give error 76.
  for (const char* name : {"NOWHERE\\USERS.DAT", "Q:\\DATA", "DATA\\USERS.DAT\\X"}) {
    EXPECT_EQ(failure_of([&] { drives.locate(ErrorAddress{42}, name); }), (testing::Raised{76, 42}))
        << name;
  }
  for (const char* path : {"", "NOWHERE", "DATA\\USERS.DAT", "Q:\\"}) {
    EXPECT_EQ(failure_of([&] { drives.change_directory(ErrorAddress{43}, path); }),
              (testing::Raised{76, 43}))
        << path;
  }
  // The four refused changes must leave the current directory as it was.
  EXPECT_EQ(drives.current_directory_text(), "C:\\BBS");
}

TEST_F(DrivesTest, ChangeDirectorySetsTheNamedDrivesDirectoryOnly) {
  DriveTable drives = testing::drive_table(
      {{"RENUMBRA_DRIVE_C", root / "BBS"}, {"RENUMBRA_DRIVE_D", root / "other"}}, root / "BBS");
  drives.change_directory(kAnyAddress, "data");
  EXPECT_EQ(drives.current_directory_text(), "C:\\Data");
  // This sets D's own directory and leaves C current, so the .. below moves within C.
  drives.change_directory(kAnyAddress, "D:\\");
  EXPECT_EQ(drives.current_drive(), 'C');
  drives.change_directory(kAnyAddress, "..");
  EXPECT_EQ(drives.current_directory_text(), "C:\\");
  drives.change_directory(kAnyAddress, "..");  // never above the mapped directory
  EXPECT_EQ(drives.current_directory_text(), "C:\\");
  // Without a backslash after the colon, the path starts from C's current directory, here its
  // root.
  drives.change_directory(kAnyAddress, "C:DATA");
  EXPECT_EQ(drives.current_directory_text(), "C:\\Data");
}

}  // namespace
}  // namespace renumbra
