// A data file the run cannot replace as it is stops the run before any data file changes, in a
// dry run too: the files listed before it stay as they were, and no companion is left.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "support/installation.h"

namespace renumbra {
namespace {

using testing::data_record;
using testing::Installation;
using testing::ProgramResult;

// Both node numbers are 300, the number that the replies "300" and "400" ask to change, so a run
// that wrongly went ahead would leave 400 in their place and fail the comparisons with this
// record.
const Bytes kRecord = data_record(1, 300, 300);

// True only for exit status 0. The redirection is added at the end of the text, so in a command
// joined by && it silences just the last part.
bool shell(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

std::string outside(const Installation& bbs) { return bbs.root() + "/outside"; }
std::string refused(const Installation& bbs) { return bbs.data() + "/X.DAT"; }

// Makes X.DAT what the case refuses; false where this system cannot.
using Make = std::function<bool(const Installation&)>;

// The file is written before the flag is set, since an immutable file could not be filled
// afterwards. A chattr that fails gives false, and the case is skipped.
Make plain_file_with(const std::string& chattr_flag) {
  return [chattr_flag](const Installation& bbs) {
    bbs.put_data("X.DAT", kRecord);
    return shell("chattr " + chattr_flag + " " + refused(bbs));
  };
}

// symlink() does not look at its target, so with `made` false it still succeeds and leaves a
// dangling link.
Make link_to(bool made) {
  return [made](const Installation& bbs) {
    if (made) testing::write_file(outside(bbs), kRecord);
    return symlink(outside(bbs).c_str(), refused(bbs).c_str()) == 0;
  };
}

TEST(EarlyRefusal, EachIsMadeBeforeAnyDataFileChanges) {
  const struct {
    const char* name;
    Make make;
    const char* explained;   // a part of the explanation
    bool as_nobody = false;  // run by the files' owner, an ordinary user
  } cases[] = {
      {"no write bit",
       [](const Installation& bbs) {
         bbs.put_data("X.DAT", kRecord);
         return chmod(refused(bbs).c_str(), 0444) == 0;
       },
       "is read-only (no write bit for anyone)"},
      {"no write bit, run by its owner",
       [](const Installation& bbs) {
         bbs.put_data("X.DAT", kRecord);
         // Handing the whole tree to uid 65534 makes the later setpriv run the owner of the files.
         // Unlike root, that user is bound by the permission bits.
         return chmod(refused(bbs).c_str(), 0444) == 0 &&
                shell("chown -R 65534:65534 " + bbs.root() + " && chmod 755 " + bbs.root());
       },
       "is read-only (no write bit for anyone)", true},
      {"immutable", plain_file_with("+i"), "is immutable (chattr +i)"},
      {"append-only", plain_file_with("+a"), "is append-only (chattr +a)"},
      {"a directory",
       [](const Installation& bbs) {
         testing::make_directory(refused(bbs));
         return true;
       },
       "a directory, not a file"},
      {"a symbolic link to a file", link_to(true), "is a symbolic link"},
      {"a symbolic link that leads nowhere", link_to(false), "is a symbolic link"},
      {"a symbolic link to a directory",
       [](const Installation& bbs) {
         testing::make_directory(outside(bbs));
         return symlink(outside(bbs).c_str(), refused(bbs).c_str()) == 0;
       },
       "is a symbolic link"},
      {"a second name elsewhere",
       [](const Installation& bbs) {
         bbs.put_data("X.DAT", kRecord);
         // The hard link raises the file's link count to 2, the number the explanation has to
         // give.
         return link(refused(bbs).c_str(), outside(bbs).c_str()) == 0;
       },
       "has 2 names (hard links)"},
  };
  bool may_run_as_nobody = geteuid() == 0 && shell("command -v setpriv");
  for (const auto& c : cases) {
    // Skips this case alone; GTEST_SKIP would leave the test body and drop the cases after it.
    if (c.as_nobody && !may_run_as_nobody) {
      std::printf("skipped \"%s\": needs root and setpriv to run as another user\n", c.name);
      continue;
    }
    Installation bbs;
    // A.DAT and Z.DAT sort on either side of X.DAT, so in name order, forwards or backwards, one
    // of them comes before the refused file.
    bbs.put_data("A.DAT", kRecord);
    bbs.put_data("Z.DAT", kRecord);
    if (!c.make(bbs)) {
      std::printf(
          "skipped \"%s\": this system or file system cannot make it (chattr needs root "
          "and a file system that keeps the flag)\n",
          c.name);
      continue;
    }
    // Both runs share one installation: the real run must leave everything as it was, or the dry
    // run after it starts from changed files.
    for (const char* option : {"", " --dry-run"}) {
      SCOPED_TRACE(std::string(c.name) + option);
      testing::ProgramRun run;
      run.input = "300\n400\n";
      run.working_directory = bbs.main();
      run.environment["RENUMBRA_DRIVE_C"] = bbs.root();
      std::string prefix =
          c.as_nobody ? "exec setpriv --reuid=65534 --regid=65534 --clear-groups" : "exec";
      ProgramResult result = testing::run_shell(
          "ASAN_OPTIONS=detect_leaks=0 " + prefix + " " + RENUMBRA_BINARY + option, run);
      EXPECT_EQ(result.exit_status, 1) << result.out << result.err;
      EXPECT_NE(result.out.find("Error  75  at Address  675 "), Bytes::npos) << result.out;
      EXPECT_NE(result.err.find("X.DAT"), Bytes::npos) << result.err;
      EXPECT_NE(result.err.find(c.explained), Bytes::npos) << result.err;
      EXPECT_EQ(bbs.data_file("A.DAT"), kRecord);
      EXPECT_EQ(bbs.data_file("Z.DAT"), kRecord);
      struct stat found {};
      // stat() follows links, so a link to a file has its target's contents checked through it. A
      // dangling link fails stat() and a directory is not a regular file, so neither is read.
      if (stat(refused(bbs).c_str(), &found) == 0 && S_ISREG(found.st_mode)) {
        EXPECT_EQ(testing::read_file(refused(bbs)), kRecord);
      }
      for (const std::string& name : testing::names_in(bbs.data())) {
        EXPECT_EQ(name.find(".NEW"), std::string::npos) << name;
      }
    }
    // The temporary directory goes only once nothing keeps its files.
    shell("chattr -i -a " + refused(bbs));
  }
}

}  // namespace
}  // namespace renumbra
