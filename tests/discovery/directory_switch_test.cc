/*
 * Follows a directory path from its text to a real change of drive and directory. The plain tests
 * check the rules on the text alone; the fixture tests then capture and switch directories on a
 * host whose C: drive lies under c_root. The looping fixture tests share one host among their
 * cases, so each round first resets what an earlier one may have moved.
 */
#include "discovery/directory_switch.h"

#include <gtest/gtest.h>

#include "discovery/working_directory.h"
#include "support/host_fixture.h"

namespace renumbra {
namespace {

using testing::file_number;
using testing::kAnyAddress;

using testing::exists;

TEST(WorkingDirectory, StripTrailingBackslashRemovesOneAtMost) {
  static const struct {
    Bytes text, stripped;
  } cases[] = {
      {"", ""}, {"\\", ""}, {"C:\\BBS", "C:\\BBS"}, {"C:\\DATA\\\\", "C:\\DATA\\"}, {"C:\\", "C:"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_trailing_backslash(c.text), c.stripped) << c.text;
}

// One trailing backslash goes, and a bare drive then gets one back: "C:\" becomes "C:" and again
// "C:\". A lone "\" has no drive to restore it and ends up empty.
TEST(DirectorySwitch, DirectoryForChangeTurnsABareDriveIntoItsRoot) {
  static const struct {
    Bytes path, handed;
  } cases[] = {
      {"C:\\BBS\\DATA", "C:\\BBS\\DATA"},
      {"D:\\DATA\\", "D:\\DATA"},
      {"C:\\", "C:\\"},
      {"D:", "D:\\"},
      {"c:\\data", "c:\\data"},
      {"DATA", "DATA"},
      {"\\BBS", "\\BBS"},
      {"\\", ""},
      {"", ""},
      {"C:\\DATA\\\\", "C:\\DATA\\"},
      // Fields of 40 bytes keep their NUL padding: nothing is stripped or added.
      {Bytes("D:\\DATA") + Bytes(33, '\0'), Bytes("D:\\DATA") + Bytes(33, '\0')},
      {Bytes("D:\\DATA\\") + Bytes(32, '\0'), Bytes("D:\\DATA\\") + Bytes(32, '\0')},
      {Bytes("D:") + Bytes(38, '\0'), Bytes("D:") + Bytes(38, '\0')},
  };
  for (const auto& c : cases) EXPECT_EQ(directory_for_change(c.path), c.handed) << c.path;
}

class SwitchTest : public testing::HostFixture {};

TEST_F(SwitchTest, CaptureReadsTheInterpretersAnswerAndRemovesItsFile) {
  // The old text is longer than the answer, so any of it that survived would show in the result.
  testing::write_file(c_root / "BBS/current.tmp", "left by an earlier run, and long");
  EXPECT_EQ(capture_working_directory(*host), "C:\\BBS");
  EXPECT_FALSE(exists(c_root / "BBS/current.tmp"));
  host->drives().change_directory(kAnyAddress, "\\");
  EXPECT_EQ(capture_working_directory(*host), "C:");
}

TEST_F(SwitchTest, SwitchingMovesToTheDriveAndDirectoryThePathNames) {
  static const struct {
    Bytes path;
    const char* now;  // current drive and directory afterwards
  } cases[] = {
      {"C:\\BBS\\DATA", "C:\\BBS\\DATA"},
      {"D:\\DATA\\", "D:\\DATA"},
      {"C:\\", "C:\\"},
      {"D:", "D:\\"},
      {"c:\\bbs", "C:\\BBS"},
      {"DATA", "C:\\BBS\\DATA"},
      {"\\BBS", "C:\\BBS"},
      {Bytes("D:\\DATA") + Bytes(33, '\0'), "D:\\DATA"},
      {Bytes("C:\\BBS\\DATA\\") + Bytes(28, '\0'), "C:\\BBS\\DATA"},
  };
  for (const auto& c : cases) {
    host->drives().change_directory(kAnyAddress, "C:\\BBS");
    // Changing C:'s directory is not enough after a case that ended on D:. The relative "DATA"
    // gives C:\BBS\DATA only when C: is also the current drive.
    host->interpreter().run_command(kAnyAddress, "C: > nul");
    switch_to_directory(*host, c.path);
    EXPECT_EQ(host->drives().current_directory_text(), c.now) << c.path;
    EXPECT_FALSE(exists(c_root / "BBS/current.tmp")) << c.path;
  }
}

// The drive is switched before the directory is tried, so "D:\NOWHERE" fails but leaves D:
// current. "\" fails like "", which is what directory_for_change makes of it.
TEST_F(SwitchTest, ARefusedChangeIsPathNotFoundAndADriveSwitchStays) {
  static const struct {
    Bytes path;
    char drive_after;
  } cases[] = {
      {"\\", 'C'}, {"", 'C'}, {"NOWHERE", 'C'}, {"D:\\NOWHERE", 'D'}, {"Q:\\DATA", 'C'},
  };
  for (const auto& c : cases) {
    // The Q: case follows the one that leaves D: current and expects C: afterwards.
    host->interpreter().run_command(kAnyAddress, "C: > nul");
    try {
      switch_to_directory(*host, c.path);
      ADD_FAILURE() << c.path << ": no failure";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.error_number(), 76) << c.path;
    }
    EXPECT_EQ(host->drives().current_directory_text()[0], c.drive_after) << c.path;
  }
}

}  // namespace
}  // namespace renumbra
