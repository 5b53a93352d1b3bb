// Runs beside other programs and as an ordinary user: what another program holds or writes is
// never lost, and what the run cannot do for a file it refuses before any file changes.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

#include "support/holder.h"
#include "support/installation.h"
#include "support/reference.h"

namespace renumbra {
namespace {

using testing::data_record;
using testing::Holder;
using testing::Installation;
using testing::ProgramResult;

constexpr const char* kAnswers = "300\n400\n";
constexpr uid_t kNobody = 65534;

// Runs the built program in the installation through a shell command line that ends in it.
ProgramResult run_through(const Installation& bbs, const std::string& prefix) {
  testing::ProgramRun run;
  run.input = kAnswers;
  run.working_directory = bbs.main();
  run.environment["RENUMBRA_DRIVE_C"] = bbs.root();
  return testing::run_shell(prefix + " " + RENUMBRA_BINARY, run);
}

// Gives the whole installation to the ordinary user, so that only the case's own files differ.
void give_to_nobody(const Installation& bbs) {
  ASSERT_EQ(
      std::system(("chown -R 65534:65534 " + bbs.root() + " && chmod 755 " + bbs.root()).c_str()),
      0);
}

const char* const kAsNobody =
    "ASAN_OPTIONS=detect_leaks=0 exec setpriv --reuid=65534 --regid=65534 --clear-groups";

TEST(BesideOthers, AFileHeldOpenOrLockedByAnotherProgramIsRefusedBeforeAnythingChanges) {
  static const struct {
    const char* name;
    std::function<void(int)> lock;
    bool as_nobody;  // the holder then may not be inspected: only its lock shows
    const char* shown;
  } cases[] = {
      {"held open", nullptr, false, "open"},
      {"POSIX lock", [](int fd) { lockf(fd, F_LOCK, 0); }, true, "POSIX lock"},
      {"open file description lock",
       [](int fd) {
         struct flock l {};
         l.l_type = F_WRLCK;
         fcntl(fd, F_OFD_SETLK, &l);
       },
       true, "OFDLCK lock"},
      {"flock", [](int fd) { flock(fd, LOCK_EX); }, true, "FLOCK lock"},
  };
  for (const auto& c : cases) {
    if (c.as_nobody && (geteuid() != 0 || !testing::have("setpriv"))) {
      std::printf("skipped \"%s\": needs root and setpriv to run as another user\n", c.name);
      continue;
    }
    Installation bbs;
    bbs.put_data("A.DAT", data_record(1, 300, 300));
    bbs.put_data("B.DAT", data_record(1, 300, 300));
    if (c.as_nobody) give_to_nobody(bbs);
    Holder holder(bbs.data() + "/B.DAT", c.lock);
    ProgramResult result = run_through(bbs, c.as_nobody ? kAsNobody : "exec");
    EXPECT_EQ(result.exit_status, 1) << c.name << result.err;
    EXPECT_NE(result.out.find("Error  75  at Address  670 "), Bytes::npos) << c.name << result.out;
    EXPECT_NE(result.err.find("B.DAT"), Bytes::npos) << c.name << result.err;
    EXPECT_NE(result.err.find(c.shown), Bytes::npos) << c.name << result.err;
    if (!c.as_nobody) {
      EXPECT_NE(result.err.find("pid " + std::to_string(holder.pid())), Bytes::npos) << result.err;
    }
    EXPECT_EQ(bbs.data_file("A.DAT"), data_record(1, 300, 300)) << c.name;
    EXPECT_EQ(bbs.data_file("B.DAT"), data_record(1, 300, 300)) << c.name;
    // A refusal that comes once companions are written takes them away again.
    for (const std::string& name : testing::names_in(bbs.data())) {
      EXPECT_EQ(name.find(".NEW"), std::string::npos) << c.name << ": " << name;
    }
  }
}

TEST(BesideOthers, OfSeveralProgramsHoldingAFileTheFirstThatWritesIsNamed) {
  // The holders start in this order, so their pids rise and /proc lists them so.
  static const struct {
    const char* name;
    int first, second;
    int named;  // which of the two the refusal names
  } cases[] = {
      {"a reader, then a writer", O_RDONLY, O_RDWR, 1},
      {"a writer, then a reader", O_RDWR, O_RDONLY, 0},
      {"two readers", O_RDONLY, O_RDONLY, 0},
      {"two writers", O_RDWR, O_RDWR, 0},
  };
  for (const auto& c : cases) {
    Installation bbs;
    bbs.put_data("A.DAT", data_record(1, 300, 300));
    bbs.put_data("B.DAT", data_record(1, 300, 300));
    Holder first(bbs.data() + "/B.DAT", nullptr, c.first);
    Holder second(bbs.data() + "/B.DAT", nullptr, c.second);
    if (second.pid() < first.pid()) {
      std::printf("skipped \"%s\": the pids wrapped around\n", c.name);
      continue;
    }
    ProgramResult result = run_through(bbs, "exec");
    EXPECT_EQ(result.exit_status, 1) << c.name << result.err;
    pid_t named = c.named == 0 ? first.pid() : second.pid();
    EXPECT_NE(result.err.find("(pid " + std::to_string(named) + ","), Bytes::npos)
        << c.name << ": " << result.err;
    EXPECT_EQ(bbs.data_file("B.DAT"), data_record(1, 300, 300)) << c.name;
  }
}

// When the call that strace delayed by `delay` seconds went on (seconds since the epoch, as -ttt
// shows them); 0 when the trace shows none. The line of a call shows when it was made, unless
// another thread's line came between, which splits it: then its second half shows when it ended.
double delayed_call_ended(const std::string& trace, double delay) {
  std::istringstream lines(trace);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.find("(DELAYED)") == std::string::npos) continue;
    std::istringstream fields(line);
    std::string pid;
    double shown = 0;
    fields >> pid >> shown;
    return line.find("resumed>") != std::string::npos ? shown : shown + delay;
  }
  return 0;
}

TEST(BesideOthers, WhatAnotherProgramWritesWhileACompanionWaitsIsRenumberedNotLost) {
  if (!testing::have("strace")) GTEST_SKIP() << "strace is not installed";
  const Bytes old_bytes =
      data_record(1, 300, 300) + data_record(2, 300, 7) + data_record(3, 9, 300);
  const Bytes extra = data_record(4, 300, 300, 'x');
  // A finished sync in the trace shows that the run is about to look at A.DAT a last time and
  // rename; a whole companion shows that the run has written it and waits for its sync.
  const std::string checked = "grep -qs 'sync' ../../trace";
  const std::string written =
      "[ \"$(stat -c %s A.NEW 2>/dev/null)\" = " + std::to_string(old_bytes.size()) + " ]";
  constexpr double kDelay = 2.0;  // seconds
  const struct {
    const char* name;
    const char* call;  // delayed on its first use, while the other program changes the file
    std::string ready;
    const char* change;
    bool appended;  // else truncated to its first record
  } cases[] = {
      {"append just before the rename", "renameat", checked, "cat ../extra >> A.DAT", true},
      {"truncation just before the rename", "renameat", checked, "truncate -s 181 A.DAT", false},
      {"append while the sync waits", "fsync,syncfs", written, "cat ../extra >> A.DAT", true},
      {"truncation while the sync waits", "fsync,syncfs", written, "truncate -s 181 A.DAT", false},
  };
  for (const auto& c : cases) {
    // The case holds only where the other program's change is over before the delayed call
    // goes on: one that comes later, on a machine too busy to start it in time, falls in the
    // moment that no look can see (an open before the rename, a write after the last look), so
    // the case is set up again.
    constexpr int kTries = 3;
    for (int attempt = 1; attempt <= kTries; ++attempt) {
      Installation bbs;
      bbs.put_data("A.DAT", old_bytes);
      bbs.put_data("B.DAT", data_record(1, 300, 300));
      testing::write_file(bbs.main() + "/extra", extra);
      std::string change = "(cd DATA && i=0; until " + c.ready +
                           " || [ $i -ge 3000 ]; do sleep 0.01; i=$((i+1)); done; " + c.change +
                           "; date +%s.%N > ../../changed) & ";
      std::string strace = "ASAN_OPTIONS=detect_leaks=0 exec strace -f -ttt -o " + bbs.root() +
                           "/trace -e trace=fsync,syncfs," + c.call + " -e inject=" + c.call +
                           ":delay_enter=" + std::to_string(static_cast<int>(kDelay * 1e6)) +
                           ":when=1";
      ProgramResult result = run_through(bbs, change + strace);
      std::string trace = testing::read_file(bbs.root() + "/trace");
      std::string changed_at = bbs.root() + "/changed";
      double changed = testing::exists(changed_at)
                           ? std::strtod(testing::read_file(changed_at).c_str(), nullptr)
                           : 0;  // not made by the end of the run
      double went_on = delayed_call_ended(trace, kDelay);
      bool late = went_on > 0 && (changed == 0 || changed > went_on);
      if (late && attempt < kTries) {
        std::printf("\"%s\": the change came after the delayed call went on; again\n", c.name);
        continue;
      }
      Bytes theirs = c.appended ? old_bytes + extra : old_bytes.substr(0, 181);
      Bytes expected = testing::renumbered(theirs, 300, 400);
      std::string seen = (changed == 0 ? std::string("the change not made by the end of the run")
                                       : "the change made at " + std::to_string(changed)) +
                         (late ? ", after the delayed call went on, on every try" : "") + "\n" +
                         trace + result.err;
      EXPECT_EQ(result.exit_status, 0) << c.name << ": " << seen;
      EXPECT_TRUE(bbs.data_file("A.DAT") == expected)
          << c.name << ": A.DAT holds " << testing::described_records(bbs.data_file("A.DAT"))
          << ", not " << testing::described_records(expected) << "; " << seen;
      EXPECT_EQ(bbs.data_file("B.DAT"), data_record(1, 400, 400)) << c.name;
      EXPECT_EQ(testing::names_in(bbs.data()), (std::vector<std::string>{"A.DAT", "B.DAT"}))
          << c.name;
      break;
    }
  }
}

// A.DAT of two records and B.DAT of one, and a record ("extra" in the main directory) that
// another program appends to A.DAT while the run works.
struct AppendScene {
  const Bytes old_bytes = data_record(1, 300, 300) + data_record(2, 300, 7);
  const Bytes extra = data_record(3, 300, 300, 'x');
  Installation bbs;

  AppendScene() {
    bbs.put_data("A.DAT", old_bytes);
    bbs.put_data("B.DAT", data_record(1, 300, 300));
    testing::write_file(bbs.main() + "/extra", extra);
  }

  // Runs `writer` in the data directory in the background from once A's companion is there,
  // past the check for files held open (which would otherwise catch it holding A.DAT and refuse
  // the run before it starts), and the run (after `prefix`) with every sync before the renames
  // held up `delay_us`; then `after`, which ends the writer.
  ProgramResult run(const std::string& writer, const std::string& prefix, int delay_us,
                    const std::string& after) const {
    std::string delay = std::to_string(delay_us);
    std::string background =
        "(cd DATA && for i in $(seq 2000); do [ -e A.NEW ] && break; sleep 0.005; done; " + writer +
        ") & w=$!; ";
    std::string strace =
        "strace -f -o /dev/null -e trace=fsync,syncfs -e inject=fsync:delay_enter=" + delay +
        " -e inject=syncfs:delay_enter=" + delay + " ";
    testing::ProgramRun run;
    run.input = kAnswers;
    run.working_directory = bbs.main();
    run.environment["RENUMBRA_DRIVE_C"] = bbs.root();
    return testing::run_shell(background + "ASAN_OPTIONS=detect_leaks=0 " + prefix + strace +
                                  RENUMBRA_BINARY + "; status=$?; " + after + "; exit $status",
                              run);
  }
};

// A program that never stops writing to a data file keeps what it wrote: the file is done again
// a few times, then left as that program left it, and the run ends with 75 once the others are
// done.
TEST(BesideOthers, AFileThatKeepsChangingIsLeftAsTheOtherProgramWroteIt) {
  if (!testing::have("strace")) GTEST_SKIP() << "strace is not installed";
  AppendScene scene;
  const Installation& bbs = scene.bbs;
  // A record appended every 20 ms, while every sync before the renames waits 200 ms.
  ProgramResult result = scene.run("while :; do cat ../extra >> A.DAT; sleep 0.02; done", "",
                                   200000, "kill $w; wait $w");
  EXPECT_EQ(result.exit_status, 1) << result.out << result.err;
  EXPECT_NE(result.out.find("Error  75  at Address  850"), Bytes::npos) << result.out;
  EXPECT_NE(result.err.find("kept changing A.DAT"), Bytes::npos) << result.err;
  EXPECT_EQ(bbs.data_file("B.DAT"), data_record(1, 400, 400));
  Bytes theirs = bbs.data_file("A.DAT");
  ASSERT_GT(theirs.size(), scene.old_bytes.size());
  EXPECT_TRUE(theirs.substr(0, scene.old_bytes.size()) == scene.old_bytes);
  for (std::size_t at = scene.old_bytes.size(); at < theirs.size(); at += scene.extra.size()) {
    EXPECT_TRUE(theirs.substr(at, scene.extra.size()) == scene.extra) << "at " << at;
  }
  EXPECT_EQ(testing::names_in(bbs.data()), (std::vector<std::string>{"A.DAT", "B.DAT"}));
}

// A program that opens a data file after the checks, appends a record, keeps the file open
// while the run goes on and appends another after the run: what it writes is never lost without
// a word. Where the system tells that it holds the file open (a write lease is refused), the
// file is not replaced under it and keeps both records; where it cannot tell (a run without the
// right to take leases on files it does not own), the table of processes shows the writer still
// holding the replaced file for writing at the end, and the run names it.
TEST(BesideOthers, AProgramThatKeepsADataFileOpenToWriteAgainIsNotWrittenOffUnseen) {
  if (!testing::have("strace")) GTEST_SKIP() << "strace is not installed";
  static const struct {
    const char* name;
    bool others_files;  // the data files another user's, the run without the right to leases
    const char* error_line;
    const char* told;
    bool renumbered;  // else A.DAT holds both records, not renumbered
  } cases[] = {
      {"the lease tells", false, "Error  75  at Address  850", "A.DAT, or holding it open", false},
      {"the table of processes tells", true, "Error  75  at Address  870",
       "A.DAT was replaced while another program (pid ", true},
  };
  for (const auto& c : cases) {
    if (c.others_files && (geteuid() != 0 || !testing::have("setpriv"))) {
      std::printf("skipped \"%s\": needs root and setpriv\n", c.name);
      continue;
    }
    AppendScene scene;
    const Installation& bbs = scene.bbs;
    if (c.others_files) {
      ASSERT_EQ(std::system(("chown 65534:65534 " + bbs.data() + "/*.DAT").c_str()), 0);
    }
    ProgramResult result = scene.run(
        "exec 3>>A.DAT; cat ../extra >&3; while [ ! -e ../done ]; do sleep 0.01; done; "
        "cat ../extra >&3",
        c.others_files ? "setpriv --bounding-set=-lease " : "", 300000, "touch done; wait $w");
    EXPECT_EQ(result.exit_status, 1) << c.name << result.out << result.err;
    EXPECT_NE(result.out.find(c.error_line), Bytes::npos) << c.name << result.out;
    EXPECT_NE(result.err.find(c.told), Bytes::npos) << c.name << result.err;
    Bytes a = c.renumbered ? testing::renumbered(scene.old_bytes + scene.extra, 300, 400)
                           : scene.old_bytes + scene.extra + scene.extra;
    EXPECT_TRUE(bbs.data_file("A.DAT") == a) << c.name << result.err;
    EXPECT_EQ(bbs.data_file("B.DAT"), data_record(1, 400, 400)) << c.name;
    EXPECT_EQ(testing::names_in(bbs.data()), (std::vector<std::string>{"A.DAT", "B.DAT"}))
        << c.name;
  }
}

TEST(BesideOthers, AnOrdinaryUserIsRefusedWhatItCannotKeep) {
  if (geteuid() != 0 || !testing::have("setpriv")) GTEST_SKIP() << "needs root and setpriv";
  static const struct {
    const char* name;
    std::function<void(const Installation&)> make;
    const char* error_line;  // empty: the run completes
  } cases[] = {
      {"a file of another owner",
       [](const Installation& bbs) { chown((bbs.data() + "/B.DAT").c_str(), 0, kNobody); },
       "Error  75  at Address  680 "},
      {"a file of another group",
       [](const Installation& bbs) { chown((bbs.data() + "/B.DAT").c_str(), kNobody, 0); },
       "Error  75  at Address  680 "},
      {"a data directory that may not be searched",
       [](const Installation& bbs) { chmod(bbs.data().c_str(), 0600); },
       "Error  76  at Address  410 "},
      {"every file its own", [](const Installation&) {}, ""},
  };
  for (const auto& c : cases) {
    Installation bbs;
    bbs.put_data("A.DAT", data_record(1, 300, 300));
    bbs.put_data("B.DAT", data_record(1, 300, 300));
    give_to_nobody(bbs);
    c.make(bbs);
    ProgramResult result = run_through(bbs, kAsNobody);
    chmod(bbs.data().c_str(), 0755);
    Bytes expected = data_record(1, 300, 300);
    if (*c.error_line == '\0') {
      EXPECT_EQ(result.exit_status, 0) << c.name << result.err;
      expected = data_record(1, 400, 400);
    } else {
      EXPECT_EQ(result.exit_status, 1) << c.name;
      EXPECT_NE(result.out.find(c.error_line), Bytes::npos) << c.name << result.out;
      EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << c.name << result.err;
    }
    EXPECT_EQ(bbs.data_file("A.DAT"), expected) << c.name;
    EXPECT_EQ(bbs.data_file("B.DAT"), expected) << c.name;
  }
}

// The table of locks comes late here (its read held up), so the first group waits for that
// check while more groups are written beside it: two where the limit on open files allows no
// more, four of the largest groups otherwise. A lock still refuses the run before any file
// changes, and without one every file is renumbered once.
TEST(BesideOthers, GroupsWrittenWhileTheTableOfLocksIsAwaitedWaitForItsCheck) {
  if (!testing::have("strace")) GTEST_SKIP() << "strace is not installed";
  if (geteuid() != 0 || !testing::have("setpriv")) GTEST_SKIP() << "needs root and setpriv";
  static const struct {
    int files;
    const char* limit;  // on open files: groups of 9 under 100
    bool locked;
  } cases[] = {
      {40, "ulimit -n 100; ", true},
      {40, "ulimit -n 100; ", false},
      {1100, "ulimit -n 4096; ", true},
      {1100, "ulimit -n 4096; ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.files) + (c.locked ? " files, one locked" : " files"));
    Installation bbs;
    for (int i = 0; i < c.files; ++i) {
      bbs.put_data("F" + std::to_string(i) + ".DAT", data_record(i + 1, 300, 300));
    }
    give_to_nobody(bbs);
    std::optional<Holder> holder;
    if (c.locked) holder.emplace(bbs.data() + "/F9.DAT", [](int fd) { lockf(fd, F_LOCK, 0); });
    ProgramResult result =
        run_through(bbs, c.limit + std::string(kAsNobody) +
                             " strace -f --seccomp-bpf -o /dev/null -e trace=read -P /proc/locks "
                             "-e inject=read:delay_enter=300000");
    EXPECT_EQ(result.exit_status, c.locked ? 1 : 0) << result.err;
    if (c.locked) {
      EXPECT_NE(result.out.find("Error  75  at Address  670 "), Bytes::npos) << result.out;
      EXPECT_NE(result.err.find("F9.DAT"), Bytes::npos) << result.err;
    }
    std::int16_t now = c.locked ? 300 : 400;
    for (int i = 0; i < c.files; ++i) {
      ASSERT_EQ(bbs.data_file("F" + std::to_string(i) + ".DAT"), data_record(i + 1, now, now))
          << "F" << i;
    }
    for (const std::string& name : testing::names_in(bbs.data())) {
      EXPECT_EQ(name.find(".NEW"), std::string::npos) << name;
    }
  }
}

// The checks look the files up in batches: the one to refuse may be in any of them, the last
// one too, here the last of a directory that takes three batches.
TEST(BesideOthers, TheOneFileToRefuseIsFoundAmongManyInAnyBatch) {
  static const struct {
    const char* name;
    bool held;  // else of another owner, for a run as the ordinary user
    const char* error_line;
  } cases[] = {
      {"held open", true, "Error  75  at Address  670 "},
      {"of another owner", false, "Error  75  at Address  680 "},
  };
  for (const auto& c : cases) {
    if (!c.held && (geteuid() != 0 || !testing::have("setpriv"))) {
      std::printf("skipped \"%s\": needs root and setpriv to run as another user\n", c.name);
      continue;
    }
    Installation bbs;
    for (int i = 0; i < 2500; ++i)
      bbs.put_data("F" + std::to_string(i) + ".DAT", data_record(1, 300, 300));
    bbs.put_data("Z.DAT", data_record(1, 300, 300));
    if (!c.held) {
      give_to_nobody(bbs);
      ASSERT_EQ(chown((bbs.data() + "/Z.DAT").c_str(), 0, 0), 0);
    }
    std::optional<Holder> holder;
    if (c.held) holder.emplace(bbs.data() + "/Z.DAT", nullptr);
    ProgramResult result = run_through(bbs, c.held ? "exec" : kAsNobody);
    EXPECT_EQ(result.exit_status, 1) << c.name << result.err;
    EXPECT_NE(result.out.find(c.error_line), Bytes::npos) << c.name << result.out;
    EXPECT_NE(result.err.find("Z.DAT"), Bytes::npos) << c.name << result.err;
    EXPECT_EQ(bbs.data_file("F0.DAT"), data_record(1, 300, 300)) << c.name;
    EXPECT_EQ(bbs.data_file("F2499.DAT"), data_record(1, 300, 300)) << c.name;
    EXPECT_EQ(bbs.data_file("Z.DAT"), data_record(1, 300, 300)) << c.name;
  }
}

}  // namespace
}  // namespace renumbra
