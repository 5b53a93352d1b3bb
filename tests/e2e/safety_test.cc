// Data files the run must not rewrite in place, and what a replacement keeps.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "support/installation.h"

namespace renumbra {
namespace {

using testing::data_record;
using testing::Installation;
using testing::ProgramResult;

TEST(Safety, LinksAndSpecialFilesAreNeverRewrittenInPlace) {
  // Address 675 is reached while the directory is checked, before any file changes, so A.DAT keeps
  // its 300. Address 740 is reached only when LINK.DAT gets its companion, after A.DAT is
  // finished. The named pipe is passed over without an error; opening it to read would wait for a
  // writer that does not come.
  static const struct {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing; they get the
    // installation as their argument.
    void (*make)(const Installation&);
    const char* refused_at;  // the run ends with error 75 there, else it completes
    bool a_renumbered;       // A.DAT, listed first
  } cases[] = {
      {"symbolic link to a file outside",
       [](const Installation& bbs) {
         testing::write_file(bbs.root() + "/target", data_record(1, 300, 300));
         symlink((bbs.root() + "/target").c_str(), (bbs.data() + "/LINK.DAT").c_str());
       },
       "675", false},
      {"second hard link",
       [](const Installation& bbs) {
         testing::write_file(bbs.root() + "/target", data_record(1, 300, 300));
         link((bbs.root() + "/target").c_str(), (bbs.data() + "/LINK.DAT").c_str());
       },
       "675", false},
      {"stale companion that links elsewhere",
       [](const Installation& bbs) {
         testing::write_file(bbs.root() + "/target", data_record(1, 300, 300));
         bbs.put_data("LINK.DAT", data_record(1, 300, 300));
         symlink((bbs.root() + "/target").c_str(), (bbs.data() + "/LINK.NEW").c_str());
       },
       "740", true},
      {"named pipe",
       [](const Installation& bbs) { mkfifo((bbs.data() + "/LINK.DAT").c_str(), 0644); }, nullptr,
       true},
  };
  for (const auto& c : cases) {
    Installation bbs;
    bbs.put_data("A.DAT", data_record(1, 300, 300));
    c.make(bbs);
    ProgramResult result = bbs.run("300\n400\n");
    if (c.refused_at) {
      EXPECT_EQ(result.exit_status, 1) << c.name;
      EXPECT_NE(result.out.find(std::string("Error  75  at Address  ") + c.refused_at), Bytes::npos)
          << c.name << result.out;
      // The prefix matches LINK.DAT as well as LINK.NEW, since the file at fault differs between
      // the cases.
      EXPECT_NE(result.err.find("LINK."), Bytes::npos) << c.name << result.err;
      // For the hard link this is the same file as LINK.DAT. Rewriting it in place would change
      // the target, and replacing it would part the two names, so the run refuses to do either.
      EXPECT_EQ(testing::read_file(bbs.root() + "/target"), data_record(1, 300, 300)) << c.name;
    } else {
      EXPECT_EQ(result.exit_status, 0) << c.name << result.err;
    }
    Bytes a_after = c.a_renumbered ? data_record(1, 400, 400) : data_record(1, 300, 300);
    EXPECT_EQ(bbs.data_file("A.DAT"), a_after) << c.name;
  }
}

TEST(Safety, TheReplacementKeepsExtendedAttributesAndAccessLists) {
  Installation bbs;
  bbs.put_data("USERS.DAT", data_record(1, 300, 300));
  std::string path = bbs.data() + "/USERS.DAT";
  if (setxattr(path.c_str(), "user.renumbra", "kept", 4, 0) != 0) {
    GTEST_SKIP() << "this file system keeps no user attributes";
  }
  // The access list is optional: where setfacl is absent or the file system refuses it, the test
  // goes on with the attribute alone.
  bool with_acl = system(("setfacl -m u:nobody:r " + path + " 2>/dev/null").c_str()) == 0;
  ASSERT_EQ(bbs.run("300\n400\n").exit_status, 0);
  // Four bytes are stored without a terminator. The zeroed buffer supplies one, so the value can
  // be compared as a string.
  char value[16] = {};
  EXPECT_EQ(getxattr(path.c_str(), "user.renumbra", value, sizeof value), 4);
  EXPECT_STREQ(value, "kept");
  if (with_acl) {
    // With a size of 0, getxattr returns the length of the value without copying it, so a positive
    // result means that the list exists.
    EXPECT_GT(getxattr(path.c_str(), "system.posix_acl_access", nullptr, 0), 0);
  }
  EXPECT_EQ(bbs.data_file("USERS.DAT"), data_record(1, 400, 400));
}

TEST(Safety, TheReplacementKeepsItsOwnerAndGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "only a privileged run may give a file to another owner";
  Installation bbs;
  bbs.put_data("USERS.DAT", data_record(1, 300, 300));
  std::string path = bbs.data() + "/USERS.DAT";
  ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
  // Mode 0604 lets others read but not the group, which no usual umask produces, so the mode found
  // later must have been carried over from the old file.
  ASSERT_EQ(chmod(path.c_str(), 0604), 0);
  ASSERT_EQ(bbs.run("300\n400\n").exit_status, 0);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  EXPECT_EQ(bbs.data_file("USERS.DAT"), data_record(1, 400, 400));
}

TEST(Safety, ASecondRunOnTheSameDataDirectoryIsRefused) {
  Installation bbs;
  bbs.put_data("USERS.DAT", data_record(1, 300, 300));
  int fd = open(bbs.data().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  // The lock belongs to this opening of the directory, so the program's own opening conflicts with
  // it. It is held until the run has returned, so a program that waited for the lock would hang
  // here; it has to give up at once.
  ASSERT_EQ(flock(fd, LOCK_EX), 0);  // as a run under way holds it
  ProgramResult result = bbs.run("300\n400\n");
  close(fd);
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_NE(result.out.find("Error  75  at Address  590 "), Bytes::npos) << result.out;
  EXPECT_NE(result.err.find("another run"), Bytes::npos) << result.err;
  EXPECT_EQ(bbs.data_file("USERS.DAT"), data_record(1, 300, 300));
  // No renumbra.tmp may be there: the lock is tested before the listing is written.
  EXPECT_EQ(testing::names_in(bbs.data()), std::vector<std::string>{"USERS.DAT"});
}

TEST(Safety, UnreadableOrImmutableDataFilesStopTheRunLoudly) {
  Installation bbs;
  bbs.put_data("A.DAT", data_record(1, 300, 300));
  bbs.put_data("B.DAT", data_record(1, 300, 300));
  std::string b = bbs.data() + "/B.DAT";
  // Permission bits do not stop root from reading, so a privileged test run makes the file
  // immutable instead. It can then be read but not replaced, and the run must notice that before
  // it changes A.DAT.
  bool immutable = geteuid() == 0 && system(("chattr +i " + b + " 2>/dev/null").c_str()) == 0;
  if (!immutable) chmod(b.c_str(), 0);
  if (!immutable && geteuid() == 0) GTEST_SKIP() << "root reads every file, and chattr is missing";
  ProgramResult result = bbs.run("300\n400\n");
  // Comes before the chmod, which an immutable file would refuse. Both are undone before the
  // expectations, so that B.DAT can be read again and the installation can be removed.
  if (immutable) system(("chattr -i " + b).c_str());
  chmod(b.c_str(), 0644);
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_NE(result.out.find("Error  75  at Address  675 "), Bytes::npos) << result.out;
  EXPECT_EQ(bbs.data_file("A.DAT"), data_record(1, 300, 300));
  EXPECT_EQ(bbs.data_file("B.DAT"), data_record(1, 300, 300));
}

TEST(Safety, AFileWithNoWriteBitIsRefusedEvenForTheSuperuser) {
  Installation bbs;
  bbs.put_data("A.DAT", data_record(1, 300, 300));
  bbs.put_data("B.DAT", data_record(1, 300, 300));
  // Replacing a file by renaming another over it needs write permission on the directory, not on
  // the file, and root may write in any case. The system would therefore raise no error, and the
  // program has to look at the mode itself.
  chmod((bbs.data() + "/B.DAT").c_str(), 0444);
  ProgramResult result = bbs.run("300\n400\n");
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_NE(result.out.find("Error  75  at Address  675 "), Bytes::npos) << result.out;
  EXPECT_NE(result.err.find("read-only"), Bytes::npos) << result.err;
  EXPECT_EQ(bbs.data_file("B.DAT"), data_record(1, 300, 300));
}

// A companion is created readable and writable by its owner alone, whatever its data file's
// mode and the umask: it may hold the copy of a file some users may not read. It gets the data
// file's mode once every byte is written.
TEST(Safety, ACompanionShowsNoOneButItsOwnerUntilItIsWritten) {
  if (std::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
  struct Case {
    unsigned data_mode;
  } cases[] = {{0666}, {0755}, {0644}, {0640}, {0604}};
  for (const Case& c : cases) {
    Installation bbs;
    bbs.put_data("A.DAT", data_record(1, 300, 300));
    chmod((bbs.data() + "/A.DAT").c_str(), c.data_mode);
    testing::ProgramRun run;
    run.input = "300\n400\n";
    run.working_directory = bbs.main();
    run.environment["RENUMBRA_DRIVE_C"] = bbs.root();
    // The first write waits: the companion then exists, empty, as it was created. Its mode is
    // read meanwhile, under no umask that would hide a too open one.
    std::string look =
        "(i=0; until [ -e DATA/A.NEW ] || [ $i -ge 3000 ]; do sleep 0.01; "
        "i=$((i+1)); done; stat -c %a DATA/A.NEW > ../mode) & ";
    // The watcher starts in the background and looks every 0.01 seconds, at most 3000 times or
    // about 30 seconds. strace holds the first pwrite64 back for 1000000 microseconds, one second,
    // which gives it time to read the mode. The delay depends on the companion being written with
    // that call; another write call would pass without it. Leak detection is off because it does
    // not work under a tracer.
    ProgramResult result = testing::run_shell(
        "umask 0; " + look +
            "ASAN_OPTIONS=detect_leaks=0 exec strace -f -o /dev/null -e trace=pwrite64 "
            "-e inject=pwrite64:delay_enter=1000000:when=1 " RENUMBRA_BINARY,
        run);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    // The watcher writes to ../mode from the main directory, which is the installation's root.
    // stat prints the mode in octal, followed by a line break.
    EXPECT_EQ(testing::read_file(bbs.root() + "/mode"), "600\n") << std::oct << c.data_mode;
    struct stat st {};
    ASSERT_EQ(stat((bbs.data() + "/A.DAT").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.data_mode);
    EXPECT_EQ(bbs.data_file("A.DAT"), data_record(1, 400, 400));
  }
}

}  // namespace
}  // namespace renumbra
