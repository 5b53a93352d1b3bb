// A restore checks the backup folder and every data file before it changes anything, puts back
// each original with its own mode and modification time, and is finished by running it again.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <random>

#include "support/installation.h"
#include "support/reference.h"

namespace renumbra {
namespace {

using testing::Installation;
using testing::ProgramResult;
using testing::ProgramRun;
using testing::read_file;

// `kAnswers` spells out these two numbers for the program's input, while the test data is built
// from the constants. They have to be changed together.
constexpr std::int16_t kCurrent = 300;
constexpr std::int16_t kFuture = 400;
constexpr const char* kAnswers = "300\n400\n";

// What a data file was before the run, and so what a restore has to bring back.
struct Original {
  Bytes bytes;
  mode_t mode = 0;
  timespec modified{};
};

// An installation whose data files have modes of their own and times long past, renumbered
// with --backup.
struct Backed {
  // Builds the files, gives them modes and times, then runs the backup. The seed fixes the
  // contents, so a failure can be repeated. Nothing is asserted here, since a fatal gtest
  // assertion cannot be used in a constructor; each test checks `folder` or `backed` itself before
  // going on.
  explicit Backed(unsigned seed, int count = 4) {
    std::mt19937 random(seed);
    for (int i = 0; i < count; ++i) {
      std::string name = "F" + std::to_string(i) + ".DAT";
      Original& o = originals[name];
      o.bytes = testing::random_data_file(random, 5, kCurrent);
      // Two modes take turns, 0604 for even and 0640 for odd files, so a restore that gave every
      // file the same mode would be caught.
      o.mode = i % 2 ? 0640 : 0604;
      // Times differ from file to file in seconds and nanoseconds: F2.DAT gets 1500002000 s and
      // 123456791 ns. A time taken from another file or cut to whole seconds fails the check.
      o.modified = {1500000000 + i * 1000, 123456789 + i};
      bbs.put_data(name, o.bytes);
      std::string path = bbs.data() + "/" + name;
      chmod(path.c_str(), o.mode);
      // Set after the bytes are written, because writing would move the modification time to the
      // present.
      timespec times[2] = {o.modified, o.modified};
      utimensat(AT_FDCWD, path.c_str(), times, 0);
    }
    ProgramRun run;
    run.arguments = {"--backup"};
    run.input = kAnswers;
    backed = bbs.run_with(run);
    // Takes the word after the phrase, up to the next space. If the phrase is not in the output,
    // `folder` stays empty.
    std::size_t at = backed.out.find("Originals kept in ");
    if (at != Bytes::npos) {
      at += std::string("Originals kept in ").size();
      folder = backed.out.substr(at, backed.out.find(' ', at) - at);
    }
  }

  // Restores from whatever `folder` holds at the moment of the call, so a test can point it at
  // another backup first. `more` adds options after the folder.
  ProgramResult restore(std::vector<std::string> more = {}) const {
    ProgramRun run;
    run.arguments = {"--restore", folder};
    run.arguments.insert(run.arguments.end(), more.begin(), more.end());
    return bbs.run_with(run);
  }
  std::string kept(const std::string& name) const { return bbs.data() + "/" + folder + "/" + name; }

  // Each data file is its original again, with its mode and modification time.
  void check_restored(const std::string& context) const {
    for (const auto& [name, o] : originals) {
      std::string path = bbs.data() + "/" + name;
      EXPECT_TRUE(read_file(path) == o.bytes) << context << ": " << name << " is not put back";
      struct stat now {};
      lstat(path.c_str(), &now);
      // The mask drops the file type bits, since `mode` holds permission bits alone.
      EXPECT_EQ(now.st_mode & 07777, o.mode) << context << ": " << name;
      EXPECT_EQ(now.st_mtim.tv_sec, o.modified.tv_sec) << context << ": " << name;
      EXPECT_EQ(now.st_mtim.tv_nsec, o.modified.tv_nsec) << context << ": " << name;
      // A single link shows that the data file is not a hard link to the original kept in the
      // folder, where a later write to one would change the other.
      EXPECT_EQ(now.st_nlink, 1u) << context << ": " << name;
    }
  }

  // The bytes of the data files the constructor made, for comparing before and after a refusal.
  // Modes, times and other names in the directory are not part of it.
  std::map<std::string, Bytes> data_now() const {
    std::map<std::string, Bytes> now;
    for (const auto& [name, o] : originals) now[name] = bbs.data_file(name);
    return now;
  }

  Installation bbs;
  std::map<std::string, Original> originals;
  ProgramResult backed;
  // The folder's name within the data directory, as `kept` joins it, not a full path.
  std::string folder;
};

TEST(Restore, PutsBackEachOriginalWithItsModeAndTimeAndTwiceChangesNothing) {
  Backed b(1);
  ASSERT_EQ(b.backed.exit_status, 0) << b.backed.out << b.backed.err;
  ASSERT_FALSE(b.folder.empty()) << b.backed.out;
  ProgramResult restored = b.restore();
  ASSERT_EQ(restored.exit_status, 0) << restored.out << restored.err;
  EXPECT_NE(restored.out.find("4 data files put back from " + b.folder), Bytes::npos)
      << restored.out;
  b.check_restored("the restore");
  // Status of each file between the two restores, the base for telling whether the second one
  // touched anything.
  std::map<std::string, struct stat> first;
  for (const auto& [name, o] : b.originals)
    lstat((b.bbs.data() + "/" + name).c_str(), &first[name]);

  ProgramResult again = b.restore();
  EXPECT_EQ(again.exit_status, 0) << again.out << again.err;
  EXPECT_NE(again.out.find("F1.DAT: already back\n"), Bytes::npos) << again.out;
  EXPECT_NE(again.out.find("Nothing changed: 4 data files already back"), Bytes::npos) << again.out;
  for (const auto& [name, o] : b.originals) {
    struct stat now {};
    lstat((b.bbs.data() + "/" + name).c_str(), &now);
    // Replacing a file by renaming another over it gives it a new inode, and writing to it or
    // setting its mode or times moves its change time. Together they reveal a needless second
    // restore even where bytes, mode and modification time come out the same.
    EXPECT_EQ(now.st_ino, first[name].st_ino) << name << " was replaced again";
    EXPECT_EQ(now.st_ctim.tv_nsec, first[name].st_ctim.tv_nsec) << name << " was touched";
  }
}

TEST(Restore, ADataFileTheBoardWroteToSinceIsRefusedAndKept) {
  Backed b(2);
  ASSERT_FALSE(b.folder.empty()) << b.backed.out;
  // The board appends a record after the run.
  Bytes appended = b.bbs.data_file("F1.DAT") + testing::data_record(1, kFuture, kFuture);
  b.bbs.put_data("F1.DAT", appended);
  // Taken after the append, so the new record is part of what the refusal must keep.
  std::map<std::string, Bytes> before = b.data_now();
  ProgramResult refused = b.restore();
  EXPECT_EQ(refused.exit_status, 1) << refused.out << refused.err;
  EXPECT_NE(refused.out.find("Error  75  at Address  1000"), Bytes::npos) << refused.out;
  EXPECT_NE(
      refused.err.find("nothing was put back: F1.DAT changed since the run that kept " + b.folder),
      Bytes::npos)
      << refused.err;
  EXPECT_NE(refused.err.find("type renumbra --restore " + b.folder + " --discard-later-changes"),
            Bytes::npos)
      << refused.err;
  // One changed file stops the whole restore: the files the board left alone are not put back
  // either.
  EXPECT_TRUE(b.data_now() == before) << "a data file changed";

  ProgramResult anyway = b.restore({"--discard-later-changes"});
  EXPECT_EQ(anyway.exit_status, 0) << anyway.out << anyway.err;
  // 905 bytes are the five original records of 181 bytes, so the appended record is gone.
  EXPECT_NE(anyway.out.find("F1.DAT: 905 bytes put back, over what changed since the run"),
            Bytes::npos)
      << anyway.out;
  b.check_restored("the restore that discards later changes");
}

// A folder restored after a second run would undo that run too: it is refused until the
// second run's own folder is put back.
TEST(Restore, AnOlderFolderWaitsForTheNewerOne) {
  Backed b(3);
  ASSERT_FALSE(b.folder.empty()) << b.backed.out;
  std::string first = b.folder;
  ProgramRun second;
  second.arguments = {"--backup"};
  // Starts from what the first run left. The first folder keeps the 300 state and the new one the
  // 400 state, while the data files now stand at 500.
  second.input = "400\n500\n";
  ProgramResult result = b.bbs.run_with(second);
  ASSERT_EQ(result.exit_status, 0) << result.out << result.err;
  std::size_t at = result.out.find("Originals kept in ") + std::string("Originals kept in ").size();
  std::string newer = result.out.substr(at, result.out.find(' ', at) - at);
  // With equal names the steps below would restore the same folder each time and prove nothing
  // about their order.
  ASSERT_NE(newer, first);
  ProgramResult refused = b.restore();
  EXPECT_EQ(refused.exit_status, 1) << refused.out << refused.err;
  // Putting the newer folder back returns the files to the 400 state, which is what the first run
  // left, so the older folder is accepted after it.
  b.folder = newer;
  ProgramResult undone = b.restore();
  EXPECT_EQ(undone.exit_status, 0) << undone.out << undone.err;
  b.folder = first;
  ProgramResult restored = b.restore();
  EXPECT_EQ(restored.exit_status, 0) << restored.out << restored.err;
  b.check_restored("the older folder after the newer");
}

TEST(Restore, AFolderThatDoesNotMatchItsManifestIsRefusedAndNothingChanges) {
  const struct {
    const char* name;
    // Changes the backup folder on disk through `kept`; the `Backed` object itself stays as it is.
    std::function<void(const Backed&)> edit;
    std::string err_has;
  } cases[] = {
      {"an original deleted from the folder",
       [](const Backed& b) { std::remove(b.kept("F2.DAT").c_str()); },
       " lacks F2.DAT, which its manifest records"},
      {"an original replaced by five bytes of junk",
       [](const Backed& b) {
         // Removed first so that the junk goes into a new file and not into the old inode, which
         // another name might share.
         std::remove(b.kept("F0.DAT").c_str());
         testing::write_file(b.kept("F0.DAT"), "junk!");
       },
       "F0.DAT in renumbra-backup-"},
      {"a file added to the folder",
       [](const Backed& b) { testing::write_file(b.kept("EXTRA.DAT"), "stray"); },
       " holds EXTRA.DAT, which its manifest does not record"},
      {"a manifest edited to name another installation",
       [](const Backed& b) {
         std::string path = b.kept("renumbra-backup.txt");
         Bytes text = read_file(path);
         // The new text has the same 11 characters in length, so only the content of the manifest
         // gives the edit away. If the manifest stopped naming the directory like this, `replace`
         // would throw and the case would fail rather than pass unnoticed.
         text.replace(text.find("C:\\BBS\\DATA"), 11, "D:\\BBS\\DATA");
         std::remove(path.c_str());
         testing::write_file(path, text);
       },
       "holds no record (cut short or edited"},
      {"a manifest with a kept original's record edited",
       [](const Backed& b) {
         std::string path = b.kept("renumbra-backup.txt");
         Bytes text = read_file(path);
         // The kept file really has 905 bytes, so the folder's contents are sound and the manifest
         // alone is wrong.
         text.replace(text.find("size 905"), 8, "size 906");
         std::remove(path.c_str());
         testing::write_file(path, text);
       },
       "holds only its first 3 lines whole (cut short or edited"},
  };
  for (const auto& c : cases) {
    Backed b(4);
    ASSERT_FALSE(b.folder.empty()) << b.backed.out;
    c.edit(b);
    // Taken after the edit, so that any difference found later comes from the restore.
    std::map<std::string, Bytes> before = b.data_now();
    ProgramResult refused = b.restore();
    EXPECT_EQ(refused.exit_status, 1) << c.name << refused.out << refused.err;
    EXPECT_NE(refused.err.find(c.err_has), Bytes::npos) << c.name << ": " << refused.err;
    // The reason is told in exactly one line, with no further messages after it.
    EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << refused.err;
    EXPECT_TRUE(b.data_now() == before) << c.name << ": a data file changed";
    for (const auto& [name, o] : b.originals) {
      // The companion's name swaps the last four characters: F0.DAT would leave F0.NEW.
      EXPECT_FALSE(testing::exists(b.bbs.data() + "/" + name.substr(0, name.size() - 4) + ".NEW"))
          << c.name << ": a companion left";
    }
  }
}

TEST(Restore, AnInterruptedRestoreIsFinishedByRunningItAgain) {
  if (std::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
  for (int when : {1, 3, 6}) {
    std::string context = "killed at rename " + std::to_string(when);
    // Eight files, so that even a kill at the sixth rename leaves some still to be put back.
    Backed b(5, 8);
    ASSERT_FALSE(b.folder.empty()) << b.backed.out;
    ProgramRun run;
    // `restore` is bypassed to put `strace` in front of the program, so the directory and the
    // drive variable are set by hand here.
    run.working_directory = b.bbs.main();
    run.environment["RENUMBRA_DRIVE_C"] = b.bbs.root();
    // `strace` follows the program's threads and sends SIGKILL at the chosen `renameat`, so the
    // program gets no chance to tidy up. Leak detection is turned off because the leak sanitizer
    // does not work under a tracer.
    ProgramResult killed = testing::run_shell(
        "ulimit -n 72; ASAN_OPTIONS=detect_leaks=0 exec strace -f -o /dev/null -e trace=renameat "
        "-e inject=renameat:signal=KILL:when=" +
            std::to_string(when) + " " + RENUMBRA_BINARY + " --restore " + b.folder,
        run);
    // 137 is how a shell reports death by signal 9. Any other status means the kill did not happen
    // and the rest would test an ordinary restore.
    EXPECT_EQ(killed.exit_status, 128 + 9) << context << killed.out << killed.err;
    ProgramResult again = b.restore();
    EXPECT_EQ(again.exit_status, 0) << context << again.out << again.err;
    // What the interrupted restore put back in place is left as it is.
    std::size_t back = 0;
    for (std::size_t at = again.out.find(": already back"); at != Bytes::npos;
         at = again.out.find(": already back", at + 1)) {
      ++back;
    }
    // The rename that was hit does not take place. Killed at the third, two files were already
    // back and the second restore must leave exactly those two alone; killed at the first, none
    // were.
    EXPECT_EQ(back, static_cast<std::size_t>(when - 1)) << context << again.out;
    b.check_restored(context);
    // The kill can leave prepared companions behind, and the second restore has to use them up or
    // clear them away.
    for (const auto& [name, o] : b.originals) {
      EXPECT_FALSE(testing::exists(b.bbs.data() + "/" + name.substr(0, name.size() - 4) + ".NEW"))
          << context << ": a companion left";
    }
  }
}

}  // namespace
}  // namespace renumbra
