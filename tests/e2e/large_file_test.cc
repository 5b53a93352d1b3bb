// A large data file is read, renumbered and written in ranges on several threads once its
// companion is open; what it comes to is what one pass in order would make of it.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>
#include <string>

#include "support/installation.h"
#include "support/reference.h"

namespace renumbra {
namespace {

using testing::Installation;
using testing::ProgramResult;

constexpr std::int16_t kCurrent = 300;
constexpr std::int16_t kFuture = 400;
constexpr const char* kAnswers = "300\n400\n";
// More than the 64 MiB from which the rest of a file is shared out, in ranges of 8 MiB.
constexpr std::size_t kRecords = 420000;  // 76,020,000 bytes

// `records` drawn from `seed`, the first `unchanged` of them holding no current number, and
// `tail` bytes of a last, short record.
Bytes large_data_file(unsigned seed, std::size_t unchanged, std::size_t tail) {
  std::mt19937 random(seed);
  Bytes file = testing::random_data_file(random, kRecords, kCurrent);
  for (std::size_t r = 0; r < unchanged; ++r) {
    file[r * 181 + 40] = 1;
    file[r * 181 + 42] = 1;
  }
  for (std::size_t i = 0; i < tail; ++i) file.push_back(static_cast<char>(random() & 0xff));
  return file;
}

std::uint64_t inode_of(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_ino) : 0;
}

TEST(LargeFile, ALargeDataFileIsRenumberedInRangesAsInOnePass) {
  static const struct {
    const char* name;
    std::size_t unchanged;  // leading records with nothing to change
    std::size_t tail;
  } cases[] = {
      {"a change in the first record, whole records", 0, 0},
      {"a short last record", 0, 100},
      {"the first change beyond the first ranges", 100000, 60},
      {"nothing to change", kRecords, 0},
  };
  for (const auto& c : cases) {
    Installation bbs;
    Bytes before = large_data_file(7, c.unchanged, c.tail);
    bbs.put_data("BIG.DAT", before);
    std::uint64_t inode = inode_of(bbs.data() + "/BIG.DAT");
    ProgramResult result = bbs.run(kAnswers);
    ASSERT_EQ(result.exit_status, 0) << c.name << "\n" << result.out << result.err;
    Bytes after = bbs.data_file("BIG.DAT");
    EXPECT_TRUE(after == testing::renumbered(before, kCurrent, kFuture)) << c.name;
    // A file with nothing to change is left alone, not replaced by a copy.
    EXPECT_EQ(inode_of(bbs.data() + "/BIG.DAT") == inode, c.unchanged == kRecords) << c.name;
    EXPECT_EQ(testing::names_in(bbs.data()), (std::vector<std::string>{"BIG.DAT"})) << c.name;
  }
}

// A last piece too short to hold a node field is refused as it is in a small file, with the data
// file whole and no companion left.
TEST(LargeFile, ALastPieceTooShortIsRefusedAsInASmallFile) {
  for (std::size_t records : {std::size_t{3}, kRecords}) {
    std::string context = std::to_string(records) + " records";
    Installation bbs;
    Bytes before = records == kRecords ? large_data_file(5, 0, 30) : Bytes();
    if (before.empty()) {
      std::mt19937 random(5);
      before = testing::random_data_file(random, records, kCurrent) + Bytes(30, 'x');
    }
    bbs.put_data("BIG.DAT", before);
    ProgramResult result = bbs.run(kAnswers);
    EXPECT_EQ(result.exit_status, 1) << context << "\n" << result.out << result.err;
    EXPECT_NE(result.err.find("a record of 30 bytes holds no 2-byte field at position 41"),
              Bytes::npos)
        << context << "\n"
        << result.err;
    EXPECT_TRUE(bbs.data_file("BIG.DAT") == before) << context;
    for (const std::string& name : testing::names_in(bbs.data())) {
      EXPECT_EQ(name.find(".NEW"), std::string::npos) << context << ": " << name << " is left";
    }
  }
}

// A write that fails on one of the threads, or on all of them, ends the run loud, with the data
// file whole and no companion left; a second run does the job.
TEST(LargeFile, AWriteFailingInARangeLeavesTheDataFileWhole) {
  if (!testing::have("strace")) GTEST_SKIP() << "strace is not installed";
  for (const char* when : {"40", "2+"}) {
    std::string context = std::string("pwrite64=EIO at each thread's call ") + when;
    Installation bbs;
    Bytes before = large_data_file(9, 0, 100);
    bbs.put_data("BIG.DAT", before);
    ProgramResult result = bbs.run_with_failing(kAnswers, "pwrite64", "EIO", when);
    EXPECT_EQ(result.exit_status, 1) << context << "\n" << result.out << result.err;
    EXPECT_NE(result.out.find("Error  57  at Address  "), Bytes::npos) << context << result.out;
    EXPECT_NE(result.err.find("BIG.NEW"), Bytes::npos) << context << "\n" << result.err;
    EXPECT_TRUE(bbs.data_file("BIG.DAT") == before) << context;
    for (const std::string& name : testing::names_in(bbs.data())) {
      EXPECT_EQ(name.find(".NEW"), std::string::npos) << context << ": " << name << " is left";
    }
    ProgramResult again = bbs.run(kAnswers);
    EXPECT_EQ(again.exit_status, 0) << context << ": " << again.err;
    EXPECT_TRUE(bbs.data_file("BIG.DAT") == testing::renumbered(before, kCurrent, kFuture))
        << context;
  }
}

}  // namespace
}  // namespace renumbra
