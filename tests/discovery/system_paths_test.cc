/*
 * Checks how the data directory field is cut out of the system paths record, and how
 * read_system_paths stores it in the state and ends in the main directory.
 */
#include "discovery/system_paths.h"

#include <gtest/gtest.h>

#include "discovery/working_directory.h"
#include "support/host_fixture.h"
#include "support/installation.h"

namespace renumbra {
namespace {

using testing::file_number;
using testing::kAnyAddress;

// The field is the 40 bytes from 280 to 319. A shorter record gives what it has, without padding:
// 291 bytes leave 11, "C:\BBS\DATA".
TEST(SystemPaths, TheDataDirectoryFieldIsWhatTheRecordHoldsAtOffset280) {
  Bytes field = "C:\\BBS\\DATA\\" + Bytes(28, '\0');
  Bytes full = Bytes(280, '#') + field;
  static const struct {
    std::size_t length;
    Bytes expected;
  } cases[] = {
      {0, ""},      {280, ""}, {281, "C"}, {291, "C:\\BBS\\DATA"}, {300, full.substr(280, 20)},
      {320, field},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(data_directory_field(full.substr(0, c.length)), c.expected) << c.length;
  }
  EXPECT_EQ(data_directory_field(full + "after the record"), field);
}

class SystemPathsTest : public testing::HostFixture {};

// Only the field's 40th byte counts as last: the backslash after 39 x's goes, while the one in
// "D:\DATA\" stays because NULs follow it.
TEST_F(SystemPathsTest, ReadsTheRecordFromTheMainDirectoryAndStripsOnlyALastBackslash) {
  static const struct {
    Bytes field;
    Bytes directory;
  } cases[] = {
      {"C:\\BBS\\DATA", "C:\\BBS\\DATA" + Bytes(29, '\0')},
      {Bytes(39, 'x') + "\\", Bytes(39, 'x')},
      {"D:\\DATA\\", "D:\\DATA\\" + Bytes(32, '\0')},
  };
  for (const auto& c : cases) {
    testing::write_file(c_root / "BBS/syspaths.cfg", testing::path_record(c.field) + "tail");
    RunState state;
    state.main_directory = "C:\\BBS";
    // Elsewhere, on another drive, so that the step must go back.
    host->drives().change_directory(kAnyAddress, "DATA");
    // C: is left in DATA and D: is current, so both must change back. The next round's relative
    // "DATA" also relies on ending in C:\BBS.
    host->interpreter().run_command(kAnyAddress, "D: > nul");
    read_system_paths(state, *host);
    EXPECT_EQ(state.system_paths_record.size(), 320u);
    EXPECT_EQ(state.data_directory, c.directory) << c.field;
    EXPECT_EQ(host->drives().current_directory_text(), "C:\\BBS");
  }
}

}  // namespace
}  // namespace renumbra
