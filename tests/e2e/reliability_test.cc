// The promise: whatever happens to a run, every data file is afterwards byte-identical either to
// what it was or to its fully renumbered form, every failure is reported, and a second run with
// the same answers completes the job.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <thread>

#include "support/installation.h"
#include "support/reference.h"

namespace renumbra {
namespace {

using testing::Installation;
using testing::ProgramResult;
using testing::read_file;

constexpr std::int16_t kCurrent = 300;
constexpr std::int16_t kFuture = 400;
constexpr const char* kAnswers = "300\n400\n";
constexpr int kKillFiles = 150;

// An installation of `count` data files drawn from the seed, with the bytes each must end with.
struct Generated {
  Generated(unsigned seed, int count, std::size_t records) {
    std::mt19937 random(seed);
    for (int i = 0; i < count; ++i) {
      std::string name = "F" + std::to_string(i) + ".DAT";
      before[name] = testing::random_data_file(random, records, kCurrent);
      after[name] = testing::renumbered(before[name], kCurrent, kFuture);
      bbs.put_data(name, before[name]);
    }
  }

  // How many files are renumbered; fails the test for a file that is neither old nor new.
  int check_promise(const std::string& context) const {
    int renumbered = 0;
    for (const auto& [name, old_bytes] : before) {
      std::string path = bbs.data() + "/" + name;
      if (!testing::exists(path)) {
        ADD_FAILURE() << context << ": " << name << " is missing";
        continue;
      }
      Bytes now = read_file(path);
      if (now == after.at(name) && now != old_bytes) {
        ++renumbered;
      } else if (now != old_bytes) {
        ADD_FAILURE() << context << ": " << name << " is neither old nor renumbered";
      }
    }
    return renumbered;
  }

  void check_complete(const std::string& context) const {
    for (const auto& [name, new_bytes] : after) {
      EXPECT_TRUE(read_file(bbs.data() + "/" + name) == new_bytes)
          << context << ": " << name << " is not renumbered";
    }
    EXPECT_EQ(testing::names_in(bbs.data()).size(), after.size()) << context << ": leftovers";
  }

  Installation bbs;
  std::map<std::string, Bytes> before;
  std::map<std::string, Bytes> after;
};

// Starts renumbra in the installation with the answers waiting on its input.
pid_t start_run(const Installation& bbs) {
  std::string answers = bbs.root() + "/answers";
  testing::write_file(answers, kAnswers);
  pid_t pid = fork();
  if (pid == 0) {
    int in = open(answers.c_str(), O_RDONLY);
    int null = open("/dev/null", O_WRONLY);
    dup2(in, 0);
    dup2(null, 1);
    dup2(null, 2);
    if (chdir(bbs.main().c_str()) != 0) _exit(127);
    setenv("RENUMBRA_DRIVE_C", bbs.root().c_str(), 1);
    execl(RENUMBRA_BINARY, RENUMBRA_BINARY, static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

TEST(Reliability, AKilledRunLosesNothingAndASecondRunCompletesTheJob) {
  const unsigned seed = std::getenv("RENUMBRA_KILL_SEED")
                            ? static_cast<unsigned>(std::atoi(std::getenv("RENUMBRA_KILL_SEED")))
                            : 20261222u;
  const int rounds =
      std::getenv("RENUMBRA_KILL_ROUNDS") ? std::atoi(std::getenv("RENUMBRA_KILL_ROUNDS")) : 40;
  std::mt19937 random(seed);
  // How long a whole run takes here, so that the kills spread over it.
  auto duration = std::chrono::microseconds(0);
  {
    Generated probe(seed, kKillFiles, 4);
    auto start = std::chrono::steady_clock::now();
    int status = 0;
    waitpid(start_run(probe.bbs), &status, 0);
    duration = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start);
    probe.check_complete("the timing run");
  }
  int mid_run = 0;
  int partly_renumbered = 0;
  for (int round = 0; round < rounds; ++round) {
    Generated installation(seed + static_cast<unsigned>(round), kKillFiles, 4);
    std::string context = "seed " + std::to_string(seed) + " round " + std::to_string(round);
    pid_t pid = start_run(installation.bbs);
    std::this_thread::sleep_for(std::chrono::microseconds(random() % (duration.count() + 1)));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    int renumbered = installation.check_promise(context);
    bool partly = renumbered > 0 && renumbered < kKillFiles;
    // Work under way shows as the listing or a companion left in the data directory.
    bool under_way = testing::names_in(installation.bbs.data()).size() > installation.before.size();
    if (partly) ++partly_renumbered;
    if (partly || under_way) ++mid_run;
    ProgramResult again = installation.bbs.run(kAnswers);
    EXPECT_EQ(again.exit_status, 0) << context << ": " << again.err;
    installation.check_complete(context + ", after the second run");
  }
  std::printf(
      "kill test: %d rounds (seed %u), %d killed while rewriting, %d of them with some files "
      "renumbered and some not\n",
      rounds, seed, mid_run, partly_renumbered);
  RecordProperty("kills_mid_run", mid_run);
}

TEST(Reliability, FailingSystemCallsAreReportedAndLoseNothing) {
  if (!testing::have("strace")) GTEST_SKIP() << "strace is not installed";
  static const struct {
    const char* call;
    const char* error;
  } faults[] = {
      {"openat", "EACCES"},  {"pread64", "EIO"},    {"pwrite64", "ENOSPC"}, {"fsync", "EIO"},
      {"renameat", "EIO"},   {"close", "EIO"},      {"write", "EIO"},       {"read", "EIO"},
      {"newfstatat", "EIO"}, {"getdents64", "EIO"}, {"ftruncate", "EIO"},   {"fchmod", "EPERM"},
      {"syncfs", "EIO"},
  };
  int injected = 0;
  for (const auto& fault : faults) {
    for (int when : {1, 2, 3, 5, 8, 13, 21, 34}) {
      Generated installation(static_cast<unsigned>(when), 5, 3);
      std::string context =
          std::string(fault.call) + "=" + fault.error + " at call " + std::to_string(when);
      ProgramResult result = installation.bbs.run_with_failing(kAnswers, fault.call, fault.error,
                                                               std::to_string(when));
      // The sanitizer build's runtime makes calls of its own (a write to a pipe as a thread
      // starts); a fault met there stops that runtime, not the program under test.
      if (result.err.find("SanitizerTool: CHECK failed") != Bytes::npos) continue;
      ++injected;
      if (result.exit_status == 0) {
        // The fault met a call whose failure changes nothing; the run must then be complete.
        installation.check_complete(context + " (the run said it succeeded)");
        continue;
      }
      // Every failure is told: the error line with its explanation, or (for the marker file,
      // which is only probed) the refusal line.
      bool told = result.err.find("renumbra: ") != Bytes::npos ||
                  result.out.find("must be run from your main") != Bytes::npos;
      EXPECT_TRUE(told) << context << ": exit " << result.exit_status << "\n"
                        << result.out << result.err;
      installation.check_promise(context);
      ProgramResult again = installation.bbs.run(kAnswers);
      EXPECT_EQ(again.exit_status, 0) << context << ": " << again.err;
      installation.check_complete(context + ", after the second run");
    }
  }
  std::printf("fault injection: %d runs with one failing system call each\n", injected);
}

// A group of many replacements is swapped in on several threads; renames that fail there, one
// or many at once, are told and lose nothing either.
TEST(Reliability, RenamesFailingInALargeGroupAreReportedAndLoseNothing) {
  if (!testing::have("strace")) GTEST_SKIP() << "strace is not installed";
  for (const char* when : {"30", "60+"}) {
    Generated installation(3, 300, 2);
    std::string context = std::string("renameat=EIO at call ") + when;
    ProgramResult result = installation.bbs.run_with_failing(kAnswers, "renameat", "EIO", when);
    EXPECT_EQ(result.exit_status, 1) << context << "\n" << result.out << result.err;
    EXPECT_NE(result.err.find("renumbra: "), Bytes::npos) << context << "\n" << result.err;
    int renumbered = installation.check_promise(context);
    EXPECT_LT(renumbered, 300) << context;
    ProgramResult again = installation.bbs.run(kAnswers);
    EXPECT_EQ(again.exit_status, 0) << context << ": " << again.err;
    installation.check_complete(context + ", after the second run");
  }
}

// Data files are prepared ahead of the one replaced next, on helper threads. A write that fails
// there is told in its file's turn, as it would be one file at a time: the files before it are
// replaced, and no companion prepared after it is left behind.
TEST(Reliability, AWriteFailingAheadIsToldInItsTurnAndLeavesNoCompanion) {
  if (!testing::have("strace")) GTEST_SKIP() << "strace is not installed";
  for (const char* when : {"1", "2", "3+"}) {
    Generated installation(5, 60, 2);
    std::string context = std::string("pwrite64=ENOSPC at call ") + when;
    ProgramResult result = installation.bbs.run_with_failing(kAnswers, "pwrite64", "ENOSPC", when);
    EXPECT_EQ(result.exit_status, 1) << context << "\n" << result.out << result.err;
    // The file named is the first in listing order whose write failed: those before it are
    // renumbered, it and those after it are as they were.
    std::size_t from = result.err.find("DATA\\");
    std::size_t to = result.err.find(".DAT: ");
    ASSERT_TRUE(from != Bytes::npos && to != Bytes::npos && from < to) << context << result.err;
    std::string failed = result.err.substr(from + 5, to + 4 - from - 5);
    installation.check_promise(context);
    for (const auto& [name, old_bytes] : installation.before) {
      if (installation.after.at(name) == old_bytes) continue;  // nothing in it to change
      Bytes now = read_file(installation.bbs.data() + "/" + name);
      bool before_failed = name < failed;
      EXPECT_EQ(now == installation.after.at(name) && now != old_bytes, before_failed)
          << context << ": " << name << ", the failure at " << failed;
    }
    for (const std::string& name : testing::names_in(installation.bbs.data())) {
      EXPECT_EQ(name.find(".NEW"), std::string::npos) << context << ": " << name << " is left";
    }
    ProgramResult again = installation.bbs.run(kAnswers);
    EXPECT_EQ(again.exit_status, 0) << context << ": " << again.err;
    installation.check_complete(context + ", after the second run");
  }
}

// A container's filter of system calls may refuse the newer look-up; the run goes on with the
// older one and does the whole job.
TEST(Reliability, ARunWorksWhereTheNewerLookUpIsRefused) {
  if (!testing::have("strace")) GTEST_SKIP() << "strace is not installed";
  for (const char* err : {"EPERM", "ENOSYS"}) {
    Generated installation(3, 40, 3);
    std::string context = std::string("statx=") + err;
    ProgramResult result = installation.bbs.run_with_failing(kAnswers, "statx", err, "");
    EXPECT_EQ(result.exit_status, 0) << context << "\n" << result.out << result.err;
    installation.check_complete(context);
  }
}

TEST(Reliability, AFullDiskStopsTheRunWithNothingLost) {
  testing::TempDir place;
  testing::SmallDisk disk(place, "600k");
  if (disk.path().empty()) GTEST_SKIP() << "a small tmpfs cannot be mounted here (needs root)";
  Installation bbs(testing::InDirectory{disk.path()});
  std::mt19937 random(7);
  Bytes small = testing::random_data_file(random, 100, kCurrent);
  Bytes large = testing::random_data_file(random, 2000, kCurrent);  // 362,000 bytes
  bbs.put_data("A.DAT", small);
  bbs.put_data("B.DAT", large);
  ProgramResult full = bbs.run(kAnswers);
  EXPECT_EQ(full.exit_status, 1) << full.out << full.err;
  EXPECT_NE(full.out.find("Error  61  at Address  "), Bytes::npos) << full.out;
  EXPECT_EQ(bbs.data_file("A.DAT"), testing::renumbered(small, kCurrent, kFuture));
  EXPECT_EQ(bbs.data_file("B.DAT"), large);
  // The companion that did not fit is gone at once: it holds no room.
  EXPECT_FALSE(testing::exists(bbs.data() + "/B.NEW"));
  ASSERT_TRUE(disk.resize("2m"));
  ProgramResult again = bbs.run(kAnswers);
  EXPECT_EQ(again.exit_status, 0) << again.err;
  EXPECT_EQ(bbs.data_file("A.DAT"), testing::renumbered(small, kCurrent, kFuture));
  EXPECT_EQ(bbs.data_file("B.DAT"), testing::renumbered(large, kCurrent, kFuture));
  EXPECT_EQ(testing::names_in(bbs.data()), (std::vector<std::string>{"A.DAT", "B.DAT"}));
}

}  // namespace
}  // namespace renumbra
