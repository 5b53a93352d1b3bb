// The options that tell the operator what happened: a dry run, the report, the originals kept
// in a backup folder and put back from it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <random>

#include "support/holder.h"
#include "support/installation.h"
#include "support/reference.h"

namespace renumbra {
namespace {

using testing::data_record;
using testing::Installation;
using testing::ProgramResult;
using testing::ProgramRun;

constexpr std::int16_t kCurrent = 300;
constexpr std::int16_t kFuture = 400;
constexpr const char* kAnswers = "300\n400\n";

// Everything a run could change about a file: bytes, inode, mode, owner and times; of a
// directory, its modification time (its change time moves with any visit that leaves a file).
struct Snapshot {
  Bytes bytes;
  struct stat status {};
  bool operator==(const Snapshot& other) const {
    const struct stat& a = status;
    const struct stat& b = other.status;
    bool same_modification = a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
                             a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ino == b.st_ino;
    if (S_ISDIR(a.st_mode)) return same_modification && S_ISDIR(b.st_mode);
    return same_modification && bytes == other.bytes && a.st_mode == b.st_mode &&
           a.st_uid == b.st_uid && a.st_gid == b.st_gid && a.st_nlink == b.st_nlink &&
           a.st_atim.tv_sec == b.st_atim.tv_sec && a.st_atim.tv_nsec == b.st_atim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
  }
};

// The bytes are read before the status is taken, so that the test's own reading is not taken
// for the run's.
std::map<std::string, Snapshot> snapshot(const std::string& directory) {
  std::map<std::string, Snapshot> files;
  for (const std::string& name : testing::names_in(directory)) {
    Snapshot s;
    std::string path = directory + "/" + name;
    lstat(path.c_str(), &s.status);
    if (S_ISREG(s.status.st_mode)) s.bytes = testing::read_file(path);
    lstat(path.c_str(), &s.status);
    files[name] = s;
  }
  return files;
}

// The node fields that differ between a data file and its renumbered form, counted apart from
// the program's own rule.
std::uint64_t changed_fields(const Bytes& before, const Bytes& after) {
  std::uint64_t changed = 0;
  for (std::size_t at = 0; at + 44 <= before.size(); at += 181) {
    changed += before.compare(at + 40, 2, after, at + 40, 2) != 0;
    changed += before.compare(at + 42, 2, after, at + 42, 2) != 0;
  }
  return changed;
}

// The report line that starts with `name`, or "" when there is none.
std::string line_of(const Bytes& out, const std::string& name) {
  for (std::size_t at = 0; at < out.size();) {
    std::size_t end = out.find('\n', at);
    std::string line = out.substr(at, end - at);
    if (line.rfind(name + " ", 0) == 0) return line;
    if (end == Bytes::npos) break;
    at = end + 1;
  }
  return "";
}

struct Generated {
  explicit Generated(unsigned seed) {
    std::mt19937 random(seed);
    before["USERS.DAT"] = testing::random_data_file(random, 40, kCurrent);
    before["areas.dat"] = testing::random_data_file(random, 7, kCurrent) + Bytes(60, 'z');
    before["NOMATCH.DAT"] = data_record(1, 12, 13) + data_record(0, 14, 15);
    before["EMPTY.DAT"] = "";
    for (const auto& [name, bytes] : before) bbs.put_data(name, bytes);
    bbs.put_data("NOTES.TXT", "not a data file");
  }
  Installation bbs;
  std::map<std::string, Bytes> before;
};

TEST(Report, ADryRunChangesNothingAndCountsWhatWouldChange) {
  Generated installation(11);
  Installation& bbs = installation.bbs;
  auto data_before = snapshot(bbs.data());
  auto main_before = snapshot(bbs.main());  // the data directory itself among them
  auto root_before = snapshot(bbs.root());  // the main directory itself among them
  ProgramRun run;
  run.arguments = {"--dry-run"};
  run.input = kAnswers;
  ProgramResult result = bbs.run_with(run);
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_TRUE(snapshot(bbs.data()) == data_before) << "the data directory changed";
  EXPECT_TRUE(snapshot(bbs.main()) == main_before) << "the main directory changed";
  EXPECT_TRUE(snapshot(bbs.root()) == root_before) << "the main directory's times changed";
  std::uint64_t total = 0;
  for (const auto& [name, bytes] : installation.before) {
    std::uint64_t changed = changed_fields(bytes, testing::renumbered(bytes, kCurrent, kFuture));
    total += changed;
    std::string line = line_of(result.out, name);
    ASSERT_FALSE(line.empty()) << name << " has no line in\n" << result.out;
    std::string records = std::to_string((bytes.size() + 180) / 181);
    EXPECT_NE(line.find(" " + records + " record"), std::string::npos) << line;
    if (changed == 0) {
      EXPECT_NE(line.find("unchanged"), std::string::npos) << line;
    } else {
      EXPECT_NE(line.find(" " + std::to_string(changed) + " node field"), std::string::npos)
          << line;
      EXPECT_NE(line.find("would change"), std::string::npos) << line;
    }
    EXPECT_LE(line.size(), 80u) << line;
  }
  EXPECT_NE(result.out.find("Total: 4 data files"), Bytes::npos) << result.out;
  EXPECT_NE(result.out.find(std::to_string(total) + " node fields would change"), Bytes::npos)
      << result.out;
}

// Where the data directory is the main directory, the working directory's current.tmp and the
// listing are written in the same directory: it keeps its times all the same, also when the
// dry run ends early.
TEST(Report, ADryRunInTheMainDirectoryKeepsItsTimes) {
  for (bool fails : {false, true}) {
    Installation bbs("C:\\BBS");
    bbs.put_data("../USERS.DAT", testing::data_record(1, kCurrent, kCurrent));
    // A last piece too short to be read as a record ends the dry run with a failure.
    if (fails) bbs.put_data("../ZZ.DAT", data_record(1, kCurrent, kCurrent) + Bytes(43, 'x'));
    // Times of their own, long past, so that a time put back is told from one kept.
    std::string main = bbs.main();
    timespec past[2] = {{1500000000, 123456789}, {1500000000, 987654321}};
    utimensat(AT_FDCWD, main.c_str(), past, 0);
    auto before = snapshot(bbs.root());
    ProgramRun run;
    run.arguments = {"--dry-run"};
    run.input = kAnswers;
    ProgramResult result = bbs.run_with(run);
    EXPECT_EQ(result.exit_status, fails ? 1 : 0) << result.out << result.err;
    EXPECT_TRUE(snapshot(bbs.root()) == before)
        << "the main directory's times changed; exit " << result.exit_status << result.err;
  }
}

TEST(Report, ARealRunReportsWhatItChangedAndSaysWhenNothingMatched) {
  Generated installation(12);
  Installation& bbs = installation.bbs;
  ProgramRun run;
  run.arguments = {"--report"};
  run.input = kAnswers;
  ProgramResult result = bbs.run_with(run);
  EXPECT_EQ(result.exit_status, 0) << result.err;
  for (const auto& [name, bytes] : installation.before) {
    Bytes after = testing::renumbered(bytes, kCurrent, kFuture);
    EXPECT_EQ(bbs.data_file(name), after) << name;
    std::uint64_t changed = changed_fields(bytes, after);
    std::string line = line_of(result.out, name);
    EXPECT_NE(line.find(changed == 0 ? "unchanged" : " " + std::to_string(changed) + " node field"),
              std::string::npos)
        << line;
  }
  // A mistyped current number matches nothing: the run says so and names it.
  run.input = "3OO\n400\n";
  ProgramResult none = bbs.run_with(run);
  EXPECT_EQ(none.exit_status, 0) << none.err;
  EXPECT_NE(none.out.find("No node field held the current number 3."), Bytes::npos) << none.out;
}

TEST(Report, ABackupPutsEveryOriginalBackByteForByteWithItsMode) {
  Generated installation(13);
  Installation& bbs = installation.bbs;
  chmod((bbs.data() + "/USERS.DAT").c_str(), 0640);
  auto before = snapshot(bbs.data());
  ProgramRun run;
  run.arguments = {"--backup"};
  run.input = kAnswers;
  ProgramResult backed = bbs.run_with(run);
  ASSERT_EQ(backed.exit_status, 0) << backed.err;
  std::size_t at = backed.out.find("Originals kept in renumbra-backup-");
  ASSERT_NE(at, Bytes::npos) << backed.out;
  at += std::string("Originals kept in ").size();
  std::string folder = bbs.data() + "/" + backed.out.substr(at, backed.out.find(' ', at) - at);
  EXPECT_EQ(bbs.data_file("USERS.DAT"),
            testing::renumbered(installation.before["USERS.DAT"], kCurrent, kFuture));

  // A folder that is not a backup of this data directory is refused and left as it is.
  std::string stray = bbs.data() + "/stray";
  testing::make_directory(stray);
  testing::write_file(stray + "/USERS.DAT", "not an original");
  for (const std::string& wrong :
       {stray, std::string("stray"), bbs.root(), bbs.data() + "/nowhere"}) {
    ProgramRun refused;
    refused.arguments = {"--restore", wrong};
    ProgramResult result = bbs.run_with(refused);
    EXPECT_EQ(result.exit_status, 1) << wrong;
    EXPECT_NE(result.out.find("Error  75  at Address  1000"), Bytes::npos) << result.out;
    EXPECT_EQ(testing::read_file(stray + "/USERS.DAT"), "not an original");
  }

  ProgramRun restore;
  restore.arguments = {"--restore", folder};
  {
    // Nothing is put back while another program holds a data file open.
    testing::Holder holder(bbs.data() + "/areas.dat", nullptr);
    ProgramResult held = bbs.run_with(restore);
    EXPECT_EQ(held.exit_status, 1) << held.err;
    EXPECT_NE(held.out.find("Error  75  at Address  670"), Bytes::npos) << held.out;
    EXPECT_EQ(bbs.data_file("USERS.DAT"),
              testing::renumbered(installation.before["USERS.DAT"], kCurrent, kFuture));
  }
  ProgramResult restored = bbs.run_with(restore);
  ASSERT_EQ(restored.exit_status, 0) << restored.out << restored.err;
  for (const auto& [name, original] : before) {
    if (name.find(".DAT") == std::string::npos && name.find(".dat") == std::string::npos) continue;
    EXPECT_EQ(bbs.data_file(name), original.bytes) << name;
    struct stat now {};
    lstat((bbs.data() + "/" + name).c_str(), &now);
    EXPECT_EQ(now.st_mode, original.status.st_mode) << name;
  }
  EXPECT_TRUE(testing::exists(folder)) << "the backup folder stays";
}

TEST(Report, OptionsThatMakeNoSenseTouchNothing) {
  Generated installation(14);
  Installation& bbs = installation.bbs;
  auto before = snapshot(bbs.data());
  for (std::vector<std::string> arguments : {std::vector<std::string>{"--dry-run", "--backup"},
                                             {"--restore"},
                                             {"--frobnicate"},
                                             {"-n", "--restore", "x"}}) {
    ProgramRun run;
    run.arguments = arguments;
    run.input = kAnswers;
    ProgramResult result = bbs.run_with(run);
    EXPECT_EQ(result.exit_status, 2) << ::testing::PrintToString(arguments);
    EXPECT_NE(result.err.find("renumbra: "), Bytes::npos) << result.err;
    EXPECT_EQ(result.out, "") << "nothing shown before the banner";
  }
  EXPECT_TRUE(snapshot(bbs.data()) == before);
}

TEST(Report, ExplanationsSayWhatWasLookedForAndWhere) {
  static const struct {
    const char* name;
    Bytes data_field;
    bool outside;      // started outside the main directory
    bool short_piece;  // a data file that ends in a piece of 43 bytes, after one to renumber
    std::vector<std::string> arguments;
    std::string err_has;
  } cases[] = {
      {"the refusal", "C:\\BBS\\DATA", true, false, {}, "database.cfg was not found in "},
      {"path not found", "C:\\BBS\\NOWHERE", false, false, {}, "/BBS/NOWHERE)"},
      {"a short last piece", "C:\\BBS\\DATA", false, true, {}, "C:\\BBS\\DATA\\BAD.DAT: "},
      {"a failure with originals kept",
       "C:\\BBS\\DATA",
       false,
       true,
       {"--backup"},
       "the originals replaced so far are kept in renumbra-backup-"},
  };
  for (const auto& c : cases) {
    Installation bbs(c.data_field);
    if (c.short_piece) {
      bbs.put_data("A.DAT", data_record(1, 300, 300));
      bbs.put_data("BAD.DAT", data_record(1, 300, 300) + Bytes(43, 'x'));
    }
    ProgramRun run;
    run.arguments = c.arguments;
    run.input = kAnswers;
    if (c.outside) run.working_directory = bbs.make_outside_directory();
    ProgramResult result = bbs.run_with(run);
    EXPECT_NE(result.err.find(c.err_has), Bytes::npos) << c.name << ": " << result.err;
    if (c.outside) {
      EXPECT_NE(result.err.find(bbs.root() + "/ELSEWHERE"), Bytes::npos) << result.err;
    }
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << c.name << result.err;
  }
}

}  // namespace
}  // namespace renumbra
