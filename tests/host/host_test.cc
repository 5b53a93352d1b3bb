/*
 * Runs file operations of the host on real files under BBS/DATA and checks both what is left on
 * disk and the error number raised. Each test enters that directory with change_directory first,
 * because the names passed afterwards are bare and resolve against it.
 */
#include "host/host.h"

#include <gtest/gtest.h>

#include "support/error_of.h"
#include "support/host_fixture.h"

namespace renumbra {
namespace {

using testing::error_of;
using testing::exists;
using testing::read_file;
using testing::write_file;

class HostTest : public testing::HostFixture {};

TEST_F(HostTest, DeleteFilesTakesNamesAndWildcardsButNoDirectories) {
  std::string data = c_root / "BBS/DATA";
  for (const char* name : {"a.tmp", "B.TMP", "keep.dat", "long name.tmp"})
    write_file(data + "/" + name, "x");
  testing::make_directory(data + "/SUB.TMP");
  host->change_directory(1, "DATA");
  host->delete_files(1, "A.TMP");
  EXPECT_FALSE(exists(data + "/a.tmp"));
  host->delete_files(1, "*.tmp");
  EXPECT_FALSE(exists(data + "/B.TMP"));
  EXPECT_TRUE(exists(data + "/SUB.TMP"));
  EXPECT_TRUE(exists(data + "/keep.dat"));
  // The lower-case pattern took B.TMP, yet the directory and this name stay although both end in
  // .tmp, so the next wildcard finds nothing to delete and raises 53.
  EXPECT_TRUE(exists(data + "/long name.tmp"));
  EXPECT_EQ(error_of([&] { host->delete_files(1, "*.tmp"); }), 53);
  EXPECT_EQ(error_of([&] { host->delete_files(1, "SUB.TMP"); }), 53);
  EXPECT_EQ(error_of([&] { host->delete_files(1, ""); }), 5);
}

TEST_F(HostTest, ReplaceFileRenamesOverTheOriginalKeepingItsSpelling) {
  std::string data = c_root / "BBS/DATA";
  write_file(data + "/users.dat", "old");
  write_file(data + "/USERS.NEW", "new");
  host->change_directory(1, "DATA");
  host->replace_file(1, "USERS.NEW", "USERS.DAT");
  host->sync_replaced_directories(2);
  EXPECT_EQ(read_file(data + "/users.dat"), "new");
  // The exact listing shows that USERS.NEW was moved, not copied, and that no second spelling
  // appeared; a repeated replace therefore lacks its source.
  EXPECT_EQ(testing::names_in(data), std::vector<std::string>{"users.dat"});
  EXPECT_EQ(error_of([&] { host->replace_file(1, "USERS.NEW", "USERS.DAT"); }), 53);
}

TEST_F(HostTest, CaseTwinsAmongTheDataFilesAreRefused) {
  std::string data = c_root / "BBS/DATA";
  write_file(data + "/users.dat", "1");
  write_file(data + "/other.dat", "2");
  write_file(data + "/notes.txt", "3");
  write_file(data + "/NOTES.TXT", "4");
  host->change_directory(1, "DATA");
  host->refuse_case_twins(1, "*.DAT");  // the twins are not data files
  // Needs a file system that tells case apart; elsewhere this would overwrite users.dat and make
  // no twin.
  write_file(data + "/USERS.DAT", "5");
  EXPECT_EQ(error_of([&] { host->refuse_case_twins(1, "*.DAT"); }), 58);
}

}  // namespace
}  // namespace renumbra
