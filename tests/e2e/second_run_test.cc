// One run at a time: a second run on the same installation is told that another run is
// renumbering, before it writes anything.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <string>
#include <vector>

#include "support/installation.h"

namespace renumbra {
namespace {

using testing::data_record;
using testing::Installation;
using testing::ProgramResult;

const std::vector<std::string> kMainDirectoryNames = {"DATA", "database.cfg", "syspaths.cfg"};

struct timespec modified(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mtim;
}

bool same_time(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

TEST(SecondRun, AMainDirectoryInUseIsRefusedBeforeAnythingIsWrittenInIt) {
  Installation bbs;
  bbs.put_data("USERS.DAT", data_record(1, 300, 300));
  int fd = open(bbs.main().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);  // as a run under way holds it
  struct timespec before = modified(bbs.main());
  ProgramResult result = bbs.run("300\n400\n");
  close(fd);
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_NE(result.out.find("Error  75  at Address  220 "), Bytes::npos) << result.out;
  EXPECT_NE(result.err.find("another run is renumbering C:\\BBS; wait for it to end"), Bytes::npos)
      << result.err;
  EXPECT_EQ(testing::names_in(bbs.main()), kMainDirectoryNames);
  EXPECT_TRUE(same_time(modified(bbs.main()), before)) << "current.tmp was written";
  EXPECT_EQ(bbs.data_file("USERS.DAT"), data_record(1, 300, 300));
}

TEST(SecondRun, ADataDirectoryThatIsTheMainDirectoryIsLockedOnce) {
  Installation bbs("C:\\BBS");
  testing::write_file(bbs.main() + "/USERS.DAT", data_record(1, 300, 300));
  ProgramResult result = bbs.run("300\n400\n");
  EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
  EXPECT_EQ(testing::read_file(bbs.main() + "/USERS.DAT"), data_record(1, 400, 400));
}

// Started together, one run renumbers and the other either finds nothing left to do or is told
// to wait; never a failure about the other run's temporary files.
TEST(SecondRun, TwoRunsStartedTogether) {
  constexpr int kRounds = 12;
  for (int round = 0; round < kRounds; ++round) {
    Installation bbs;
    for (int i = 0; i < 20; ++i) {
      bbs.put_data("F" + std::to_string(i) + ".DAT", data_record(1, 300, 300));
    }
    auto first = std::async(std::launch::async, [&] { return bbs.run("300\n400\n"); });
    auto second = std::async(std::launch::async, [&] { return bbs.run("300\n400\n"); });
    for (const ProgramResult& result : {first.get(), second.get()}) {
      bool waited = result.exit_status == 1 &&
                    result.out.find("Error  75  at Address  220 ") != Bytes::npos &&
                    result.err.find("another run is renumbering") != Bytes::npos;
      EXPECT_TRUE(result.exit_status == 0 || waited)
          << "round " << round << ": exit " << result.exit_status << "\n"
          << result.out << result.err;
    }
    for (int i = 0; i < 20; ++i) {
      EXPECT_EQ(bbs.data_file("F" + std::to_string(i) + ".DAT"), data_record(1, 400, 400))
          << "round " << round << ", F" << i;
    }
    EXPECT_EQ(testing::names_in(bbs.main()), kMainDirectoryNames) << "round " << round;
  }
}

}  // namespace
}  // namespace renumbra
