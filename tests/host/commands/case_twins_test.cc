#include "host/commands/case_twins.h"

#include <gtest/gtest.h>

#include "host/host.h"
#include "host/names/drives.h"
#include "support/failure_of.h"
#include "support/host_fixture.h"

namespace renumbra {
namespace {

using testing::failure_of;
using testing::kAnyAddress;
using testing::write_file;

class CaseTwinsTest : public testing::HostFixture {};

TEST_F(CaseTwinsTest, TwinsAmongTheMatchingNamesAreRefused) {
  std::string data = c_root / "BBS/DATA";
  write_file(data + "/users.dat", "1");
  write_file(data + "/other.dat", "2");
  write_file(data + "/notes.txt", "3");
  write_file(data + "/NOTES.TXT", "4");
  DriveTable& drives = host->drives();
  drives.change_directory(kAnyAddress, "DATA");
  refuse_case_twins(drives, kAnyAddress, "*.DAT");  // the twins are not data files
  write_file(data + "/USERS.DAT", "5");
  // As a listing of the directory reads it again before the check.
  drives.index().read_again(drives.host_directory(drives.locate(kAnyAddress, ".")));
  EXPECT_EQ(failure_of([&] { refuse_case_twins(drives, ErrorAddress{610}, "*.DAT"); }),
            (testing::Raised{58, 610}));
}

}  // namespace
}  // namespace renumbra
