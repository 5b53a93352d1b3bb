/*
 * Feeds configuration texts to parse_dosbox_config and checks the drives and notes it returns.
 * Mount lines become entries keyed by upper-case letter, each with a directory and the place it
 * was written; lines that cannot serve as a directory mount become notes instead of errors. The
 * text, its display name and the home directory are all passed in, so no configuration file is
 * read here.
 */
#include "host/names/dosbox_config.h"

#include <gtest/gtest.h>

namespace renumbra {
namespace {

// Each case is the [autoexec] section of a configuration, after a [dosbox] section.
TEST(DosboxConfig, ReadsTheMountsOfTheAutoexecSection) {
  static const struct {
    const char* name;
    const char* autoexec;
    std::map<char, std::string> drives;
    // Counts mounts passed over with a message. Replacing a letter by a later mount adds none,
    // while "mount cd" and "mount 1" add one each, giving 2.
    std::size_t notes;
  } cases[] = {
      {"plain", "mount c /srv/dos/c\nc:\n", {{'C', "/srv/dos/c"}}, 0},
      {"command and letter in any case, letter with a colon",
       "MOUNT D: /srv/d\nMount e /srv/e",
       {{'D', "/srv/d"}, {'E', "/srv/e"}},
       0},
      {"~ from the home directory",
       "mount c ~/dosbox/c\nmount d ~",
       {{'C', "/home/sysop/dosbox/c"}, {'D', "/home/sysop"}},
       0},
      {"quoted path with blanks", "mount c \"/srv/my dos/c\"", {{'C', "/srv/my dos/c"}}, 0},
      {"quoted ~ is expanded too", "mount c \"~/dos box\"", {{'C', "/home/sysop/dos box"}}, 0},
      {"options before and after",
       "mount -t dir c /srv/c -freesize 512 -label BBS\n"
       "mount d /srv/d -t dir",
       {{'C', "/srv/c"}, {'D', "/srv/d"}},
       0},
      {"the later mount of a letter wins",
       "mount c /srv/old\nmount c /srv/new",
       {{'C', "/srv/new"}},
       0},
      {"an unmount removes the letter", "mount c /srv/c\nmount -u c", {}, 0},
      {"a CD drive, a floppy and an ISO are noted and skipped",
       "mount d /media/cdrom -t cdrom\nmount a /srv/a -t floppy\nmount e /srv/e -t iso",
       {},
       3},
      {"an image is noted, and replaces an earlier mount",
       "mount c /srv/c\nimgmount c /srv/hd.img -t hdd",
       {},
       1},
      {"a later directory mount after an image wins",
       "imgmount c /srv/hd.img\nmount c /srv/c",
       {{'C', "/srv/c"}},
       1},
      {"a letter that is none", "mount cd /srv/c\nmount 1 /srv/c", {}, 2},
      {"a mount without a directory", "mount c", {}, 1},
      {"listing the mounts, comments, echo off and other commands",
       "mount\n# mount c /srv/commented\nrem mount c /srv/remark\n@mount c /srv/c\necho mount d "
       "/x\nc:\ncd BBS",
       {{'C', "/srv/c"}},
       0},
      {"CR LF line ends and blanks around",
       "  mount c /srv/c  \r\n\tmount d /srv/d\r\n",
       {{'C', "/srv/c"}, {'D', "/srv/d"}},
       0},
      {"a relative path is kept as written", "mount c dos/c", {{'C', "dos/c"}}, 0},
  };
  for (const auto& c : cases) {
    // The leading section makes the parser find [autoexec] beyond the first line, and the final
    // newline ends a last command written without one.
    std::string text = std::string("[sdl]\nfullscreen=false\n\n[autoexec]\n") + c.autoexec + "\n";
    DosboxDrives read = parse_dosbox_config(text, "dosbox.conf", "/home/sysop");
    std::map<char, std::string> drives;
    // Keeps the directory alone, since the origin of each drive is compared in the next test.
    for (const auto& [letter, drive] : read.drives) drives[letter] = drive.directory;
    EXPECT_EQ(drives, c.drives) << c.name;
    EXPECT_EQ(read.notes.size(), c.notes) << c.name;
  }
}

TEST(DosboxConfig, OnlyTheAutoexecSectionCountsAndEveryMountSaysWhereItIs) {
  DosboxDrives read = parse_dosbox_config(
      "mount a /srv/before\n[dosbox]\nmount b /srv/b\n[AutoExec]\nmount c /srv/c\n"
      "mount d /media/cd -t cdrom\n[serial]\nmount e /srv/e\n",
      "/etc/dosbox.conf", "/home/sysop");
  ASSERT_EQ(read.drives.size(), 1u);
  EXPECT_EQ(read.drives['C'].origin, "/etc/dosbox.conf line 5");
  // Stops the test here if there is no note, as the element read below would not exist.
  ASSERT_EQ(read.notes.size(), 1u);
  EXPECT_EQ(read.notes[0],
            "/etc/dosbox.conf line 6: D: is mounted as cdrom, not a directory; skipped");
}

TEST(DosboxConfig, WithoutAHomeDirectoryATildeStaysAsWritten) {
  // Expanding with an empty home would give "/dos", a different and absolute directory, so the
  // text must come through unchanged.
  DosboxDrives read = parse_dosbox_config("[autoexec]\nmount c ~/dos\n", "dosbox.conf", "");
  EXPECT_EQ(read.drives['C'].directory, "~/dos");
}

}  // namespace
}  // namespace renumbra
