// A run with --backup that is interrupted at any step is finished by the next run with the same
// two numbers, with or without --backup, and every original of the renumbering ends in one
// folder.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <random>

#include "base/digest.h"
#include "replace/backup_manifest.h"
#include "support/installation.h"
#include "support/reference.h"

namespace renumbra {
namespace {

using testing::Installation;
using testing::ProgramResult;
using testing::ProgramRun;
using testing::read_file;

constexpr std::int16_t kCurrent = 300;
constexpr std::int16_t kFuture = 400;
constexpr const char* kAnswers = "300\n400\n";
constexpr const char* kPrefix = "renumbra-backup-";
// Under this limit on open files a group holds 10 data files, so that a run of 30 has several.
constexpr const char* kSmallGroups = "ulimit -n 104; ";

// An installation of data files drawn from the seed, with one in which nothing changes.
struct Generated {
  Generated(unsigned seed, int count) {
    std::mt19937 random(seed);
    for (int i = 0; i < count; ++i) {
      std::string name = "F" + std::to_string(i) + ".DAT";
      before[name] = testing::random_data_file(random, 3, kCurrent);
    }
    before["SAME.DAT"] = testing::data_record(1, 7, 7);
    for (const auto& [name, bytes] : before) {
      after[name] = testing::renumbered(bytes, kCurrent, kFuture);
      bbs.put_data(name, bytes);
    }
  }

  std::vector<std::string> folders() const {
    std::vector<std::string> found;
    for (const std::string& name : testing::names_in(bbs.data())) {
      if (name.rfind(kPrefix, 0) == 0) found.push_back(name);
    }
    return found;
  }

  // Whether the folder's manifest is whole and marked finished.
  bool finished(const std::string& folder) const {
    std::string manifest = bbs.data() + "/" + folder + "/renumbra-backup.txt";
    return testing::exists(manifest) && read_manifest(read_file(manifest)).closed;
  }

  int renumbered() const {
    int count = 0;
    for (const auto& [name, bytes] : before) {
      count += bytes != after.at(name) && bbs.data_file(name) == after.at(name);
    }
    return count;
  }

  // Every data file renumbered, nothing left over, and every original of a changed file in the
  // one folder `folder`, which holds nothing else and is marked finished.
  void check_finished(const std::string& context, const std::string& folder) const {
    std::vector<std::string> expected;
    for (const auto& [name, bytes] : after) {
      EXPECT_TRUE(bbs.data_file(name) == bytes) << context << ": " << name << " not renumbered";
      expected.push_back(name);
    }
    expected.push_back(folder);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(testing::names_in(bbs.data()), expected) << context;
    std::string path = bbs.data() + "/" + folder + "/";
    std::vector<std::string> kept = {"renumbra-backup.txt"};
    for (const auto& [name, bytes] : before) {
      if (bytes == after.at(name)) continue;
      kept.push_back(name);
      EXPECT_TRUE(read_file(path + name) == bytes) << context << ": the original of " << name;
    }
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(testing::names_in(path), kept) << context;
    BackupRecord record = read_manifest(read_file(path + "renumbra-backup.txt"));
    EXPECT_TRUE(record.closed && !record.torn) << context << ": the manifest is not finished";
    // The manifest records each original, and what the run made of it.
    EXPECT_EQ(record.kept.size() + 1, kept.size()) << context;
    for (const auto& [name, entry] : record.kept) {
      struct stat original {};
      lstat((path + name).c_str(), &original);
      EXPECT_EQ(entry.digest, digest_of(before.at(name))) << context << ": " << name;
      EXPECT_EQ(entry.made, digest_of(after.at(name))) << context << ": " << name;
      EXPECT_EQ(entry.size, before.at(name).size()) << context << ": " << name;
      EXPECT_EQ(entry.mode, original.st_mode & 07777) << context << ": " << name;
      EXPECT_EQ(entry.modified_seconds, original.st_mtim.tv_sec) << context << ": " << name;
      EXPECT_EQ(entry.modified_nanoseconds, original.st_mtim.tv_nsec) << context << ": " << name;
    }
  }

  Installation bbs;
  std::map<std::string, Bytes> before;
  std::map<std::string, Bytes> after;
};

ProgramRun in_main_directory(const Installation& bbs) {
  ProgramRun run;
  run.input = kAnswers;
  run.working_directory = bbs.main();
  run.environment["RENUMBRA_DRIVE_C"] = bbs.root();
  return run;
}

// A run with --backup, traced for `calls`, killed at the `when`th of them (never when 0).
ProgramResult traced_backup_run(const Installation& bbs, const std::string& calls,
                                const std::string& call, int when, const std::string& trace) {
  std::string inject = when == 0
                           ? std::string()
                           : " -e inject=" + call + ":signal=KILL:when=" + std::to_string(when);
  return testing::run_shell(std::string(kSmallGroups) +
                                "ASAN_OPTIONS=detect_leaks=0 exec strace -f -o " + trace +
                                " -e trace=" + calls + inject + " " + RENUMBRA_BINARY + " --backup",
                            in_main_directory(bbs));
}

// How many times each call was made in the trace.
std::map<std::string, int> counted_calls(const Bytes& trace,
                                         const std::vector<std::string>& calls) {
  std::map<std::string, int> counts;
  for (std::size_t at = 0; at < trace.size();) {
    std::size_t end = trace.find('\n', at);
    std::string line = trace.substr(at, end - at);
    // A line starts with the pid, then blanks, then the call.
    std::size_t name = line.find_first_not_of(' ', line.find(' '));
    for (const std::string& call : calls) {
      if (name != std::string::npos && line.compare(name, call.size() + 1, call + "(") == 0) {
        ++counts[call];
      }
    }
    if (end == Bytes::npos) break;
    at = end + 1;
  }
  return counts;
}

// The folder the closing line names.
std::string named_folder(const Bytes& out) {
  std::size_t at = out.find(std::string("Originals kept in ") + kPrefix);
  if (at == Bytes::npos) return "";
  at += std::string("Originals kept in ").size();
  return out.substr(at, out.find(' ', at) - at);
}

TEST(Backup, AKillAtAnyStepIsFinishedByAPlainRerunInTheSameFolder) {
  if (!testing::have("strace")) GTEST_SKIP() << "strace is not installed";
  const std::vector<std::string> calls = {"mkdir", "linkat", "renameat", "fsync", "syncfs"};
  std::string joined;
  for (const std::string& call : calls) joined += (joined.empty() ? "" : ",") + call;
  std::map<std::string, int> counts;
  {
    Generated uncut(1, 30);
    testing::TempDir traces;
    ProgramResult result = traced_backup_run(uncut.bbs, joined, "", 0, traces / "trace");
    ASSERT_EQ(result.exit_status, 0) << result.out << result.err;
    ASSERT_EQ(uncut.folders().size(), 1u);
    uncut.check_finished("the uncut run", uncut.folders()[0]);
    Bytes trace = read_file(traces / "trace");
    counts = counted_calls(trace, calls);
    ASSERT_GE(counts["renameat"], 30) << trace;
    // The data directory is synced after a group's renames, before the next group's links.
    bool renamed_since_sync = false;
    int groups = 0;
    for (std::size_t at = 0; at < trace.size(); at = trace.find('\n', at) + 1) {
      std::string line = trace.substr(at, trace.find('\n', at) - at);
      if (line.find("renameat(") != std::string::npos && line.find(".NEW\"") != std::string::npos) {
        renamed_since_sync = true;
      } else if (line.find("fsync(") != std::string::npos) {
        groups += renamed_since_sync;
        renamed_since_sync = false;
      } else if (line.find("linkat(") != std::string::npos) {
        EXPECT_FALSE(renamed_since_sync) << "linked before the renames were synced: " << line;
      }
      if (trace.find('\n', at) == Bytes::npos) break;
    }
    EXPECT_GE(groups, 3) << trace;
  }
  int rounds = 0;
  int cut_mid_run = 0;
  for (const std::string& call : calls) {
    // Every sync, and every third link and rename (with the last), each in a round of its own.
    int step = call == "linkat" || call == "renameat" ? 3 : 1;
    for (int when = 1; when <= counts[call];
         when = when == counts[call] ? when + 1 : std::min(when + step, counts[call])) {
      std::string context =
          call + " " + std::to_string(when) + " of " + std::to_string(counts[call]);
      Generated installation(1, 30);
      ProgramResult killed = traced_backup_run(installation.bbs, call, call, when, "/dev/null");
      ++rounds;
      EXPECT_EQ(killed.exit_status, 128 + 9) << context << killed.out << killed.err;
      int renumbered = installation.renumbered();
      if (renumbered > 0 && renumbered < 30) ++cut_mid_run;
      std::vector<std::string> cut_folders = installation.folders();
      bool unfinished = cut_folders.size() == 1 && !installation.finished(cut_folders[0]);
      ProgramResult again = installation.bbs.run(kAnswers);
      ASSERT_EQ(again.exit_status, 0) << context << ": " << again.out << again.err;
      std::vector<std::string> folders = installation.folders();
      if (renumbered == 0 && folders.empty()) continue;  // cut before anything was kept
      ASSERT_EQ(folders.size(), 1u) << context << ": " << ::testing::PrintToString(folders);
      // The rerun names the folder it finished; one the cut left finished it leaves alone.
      EXPECT_EQ(named_folder(again.out), unfinished ? folders[0] : "") << context << again.out;
      installation.check_finished(context, folders[0]);
    }
  }
  std::printf("backup kills: %d rounds, %d of them with some files renumbered and some not\n",
              rounds, cut_mid_run);
  EXPECT_GT(cut_mid_run, 0);
}

// A rename that fails ends the run: the originals of the files its group did not replace are
// taken out of the folder and its record again, and a rerun finishes the job.
TEST(Backup, AFailedGroupLeavesInTheRecordOnlyWhatItReplaced) {
  if (!testing::have("strace")) GTEST_SKIP() << "strace is not installed";
  for (int when : {3, 6, 15}) {
    std::string context = "renameat " + std::to_string(when);
    Generated installation(4, 30);
    Installation& bbs = installation.bbs;
    ProgramResult failed = testing::run_shell(
        std::string(kSmallGroups) +
            "ASAN_OPTIONS=detect_leaks=0 exec strace -f -o /dev/null -e trace=renameat "
            "-e inject=renameat:error=EIO:when=" +
            std::to_string(when) + " " + RENUMBRA_BINARY + " --backup",
        in_main_directory(bbs));
    EXPECT_EQ(failed.exit_status, 1) << context << failed.out << failed.err;
    std::vector<std::string> folders = installation.folders();
    ASSERT_EQ(folders.size(), 1u) << context;
    std::string path = bbs.data() + "/" + folders[0] + "/";
    BackupRecord record = read_manifest(read_file(path + "renumbra-backup.txt"));
    EXPECT_FALSE(record.torn) << context;
    std::vector<std::string> recorded;
    for (const auto& [name, entry] : record.kept) recorded.push_back(name);
    std::vector<std::string> renumbered;
    for (const auto& [name, bytes] : installation.before) {
      if (bytes != installation.after.at(name) &&
          bbs.data_file(name) == installation.after.at(name)) {
        renumbered.push_back(name);
      }
    }
    EXPECT_EQ(recorded, renumbered) << context;
    std::vector<std::string> in_folder = recorded;
    in_folder.push_back("renumbra-backup.txt");
    std::sort(in_folder.begin(), in_folder.end());
    EXPECT_EQ(testing::names_in(path), in_folder) << context;
    ProgramResult again = bbs.run(kAnswers);
    ASSERT_EQ(again.exit_status, 0) << context << again.out << again.err;
    installation.check_finished(context + ", after the rerun", folders[0]);
  }
}

// After a failure part-way the report and the explanation say which data files were
// renumbered before the run ended, and where their originals are.
TEST(Backup, AFailurePartWayIsReportedWithWhatWasRenumbered) {
  if (!testing::have("strace")) GTEST_SKIP() << "strace is not installed";
  for (bool backup : {true, false}) {
    std::string context = backup ? "with --backup" : "without --backup";
    Generated installation(5, 30);
    Installation& bbs = installation.bbs;
    // The 15th rename fails: with --backup two of them named the manifest.
    ProgramResult failed = testing::run_shell(
        std::string(kSmallGroups) +
            "ASAN_OPTIONS=detect_leaks=0 exec strace -f -o /dev/null -e trace=renameat "
            "-e inject=renameat:error=EIO:when=15 " +
            RENUMBRA_BINARY + " --report" + (backup ? " --backup" : ""),
        in_main_directory(bbs));
    ASSERT_EQ(failed.exit_status, 1) << context << failed.out << failed.err;
    std::vector<std::string> renumbered;
    for (const auto& [name, bytes] : installation.before) {
      bool done = bytes != installation.after.at(name) &&
                  bbs.data_file(name) == installation.after.at(name);
      if (done) renumbered.push_back(name);
      // The report has a line for each renumbered file, and none for one the run did not
      // replace (one in which nothing changes has its line once the run came to it).
      if (bytes == installation.after.at(name)) continue;
      bool reported = failed.out.find("\n" + name + " ") != Bytes::npos &&
                      failed.out.find(name + " ") > failed.out.find("Done before the run ended:");
      EXPECT_EQ(reported, done) << context << ": " << name << "\n" << failed.out;
    }
    ASSERT_FALSE(renumbered.empty()) << context;
    ASSERT_LT(renumbered.size(), 30u) << context;
    std::string names;
    for (const std::string& name : renumbered) names += (names.empty() ? "" : ", ") + name;
    std::string counted = std::to_string(renumbered.size()) + " data files";
    EXPECT_NE(failed.err.find(counted + " renumbered before the run ended: "), Bytes::npos)
        << context << failed.err;
    EXPECT_EQ(std::count(failed.err.begin(), failed.err.end(), '\n'), 1) << failed.err;
    for (const std::string& name : renumbered) {
      EXPECT_NE(failed.err.find(name), Bytes::npos) << context << ": " << name << failed.err;
    }
    std::vector<std::string> folders = installation.folders();
    if (backup) {
      ASSERT_EQ(folders.size(), 1u) << context;
      EXPECT_NE(failed.out.find("Originals kept in " + folders[0]), Bytes::npos) << failed.out;
      EXPECT_NE(failed.err.find("the originals replaced so far are kept in " + folders[0]),
                Bytes::npos)
          << failed.err;
    } else {
      EXPECT_TRUE(folders.empty()) << context;
    }
    EXPECT_EQ(failed.out.find("No node field held"), Bytes::npos) << failed.out;
    // A file in which nothing changed, reached before the end, has its line too.
    EXPECT_NE(failed.out.find(" unchanged\n", failed.out.find("Done before the run ended:")),
              Bytes::npos)
        << failed.out;
  }
}

TEST(Backup, AnUnfinishedRenumberingIsFinishedFirstAndSaysHow) {
  if (!testing::have("strace")) GTEST_SKIP() << "strace is not installed";
  Generated installation(2, 30);
  Installation& bbs = installation.bbs;
  ProgramResult killed = traced_backup_run(bbs, "renameat", "renameat", 15, "/dev/null");
  ASSERT_EQ(killed.exit_status, 128 + 9) << killed.out << killed.err;
  std::vector<std::string> folders = installation.folders();
  ASSERT_EQ(folders.size(), 1u);
  std::map<std::string, Bytes> left;
  for (const auto& [name, bytes] : installation.before) left[name] = bbs.data_file(name);

  // Other numbers: refused before anything changes, with the words to type.
  for (const char* answers : {"300\n500\n", "400\n500\n"}) {
    for (std::vector<std::string> arguments :
         {std::vector<std::string>{}, {"--backup"}, {"--dry-run"}}) {
      ProgramRun run = in_main_directory(bbs);
      run.input = answers;
      run.arguments = arguments;
      ProgramResult refused = bbs.run_with(run);
      std::string context = std::string(answers) + ::testing::PrintToString(arguments);
      EXPECT_EQ(refused.exit_status, 1) << context << refused.err;
      EXPECT_NE(refused.out.find("Error  75  at Address  860"), Bytes::npos)
          << context << refused.out;
      EXPECT_NE(refused.err.find(folders[0] +
                                 " in the data directory holds the originals of a "
                                 "renumbering from 300 to 400 that did not "
                                 "finish; to finish it, run renumbra again and "
                                 "answer 300 and 400; to put its originals back, "
                                 "run renumbra --restore " +
                                 folders[0]),
                Bytes::npos)
          << context << refused.err;
      EXPECT_EQ(installation.folders(), folders) << context;
      for (const auto& [name, bytes] : left) {
        EXPECT_TRUE(bbs.data_file(name) == bytes) << context << ": " << name << " changed";
      }
    }
  }

  // A dry run with the same numbers reads the interrupted run's own second names as they are.
  ProgramRun dry = in_main_directory(bbs);
  dry.arguments = {"--dry-run"};
  ProgramResult previewed = bbs.run_with(dry);
  EXPECT_EQ(previewed.exit_status, 0) << previewed.out << previewed.err;
  EXPECT_EQ(named_folder(previewed.out), "") << previewed.out;

  ProgramRun finish = in_main_directory(bbs);
  finish.arguments = {"--backup", "--report"};
  ProgramResult finished = bbs.run_with(finish);
  ASSERT_EQ(finished.exit_status, 0) << finished.out << finished.err;
  EXPECT_EQ(named_folder(finished.out), folders[0]) << finished.out;
  installation.check_finished("the rerun with --backup", folders[0]);

  // Finished, the folder is taken up no more: the next run with other numbers goes ahead.
  ProgramResult onward = bbs.run("400\n500\n");
  EXPECT_EQ(onward.exit_status, 0) << onward.out << onward.err;
  EXPECT_EQ(installation.folders(), folders);
}

TEST(Backup, AnUnfinishedRenumberingPutBackIsTakenUpNoMore) {
  if (!testing::have("strace")) GTEST_SKIP() << "strace is not installed";
  Generated installation(3, 30);
  Installation& bbs = installation.bbs;
  ProgramResult killed = traced_backup_run(bbs, "renameat", "renameat", 15, "/dev/null");
  ASSERT_EQ(killed.exit_status, 128 + 9) << killed.out << killed.err;
  std::vector<std::string> folders = installation.folders();
  ASSERT_EQ(folders.size(), 1u);
  ProgramRun restore = in_main_directory(bbs);
  restore.arguments = {"--restore", folders[0]};
  ProgramResult restored = bbs.run_with(restore);
  ASSERT_EQ(restored.exit_status, 0) << restored.out << restored.err;
  for (const auto& [name, bytes] : installation.before) {
    EXPECT_TRUE(bbs.data_file(name) == bytes) << name << " is not put back";
  }
  EXPECT_TRUE(installation.finished(folders[0]));
  ProgramResult other = bbs.run("300\n500\n");
  EXPECT_EQ(other.exit_status, 0) << other.out << other.err;
  for (const auto& [name, bytes] : installation.before) {
    EXPECT_TRUE(bbs.data_file(name) == testing::renumbered(bytes, kCurrent, 500)) << name;
  }
}

}  // namespace
}  // namespace renumbra
