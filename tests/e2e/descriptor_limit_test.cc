// A low limit on open files (ulimit -n): a run either goes through in smaller groups or is
// refused before anything changes, never stopped half-way.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/installation.h"

namespace renumbra {
namespace {

using testing::data_record;
using testing::Installation;
using testing::ProgramResult;

// Runs the program under a series of open-file limits and checks that each run either completes or
// is refused with the data unchanged. One table drives the test: every case gets its own
// installation with 40 data files, and a shell lowers the limit before replacing itself with the
// program. Exit status, messages and directory listings are then compared with what the case
// expects. Forty files are more than a limit of 16 lets a process hold open at once.
constexpr int kFiles = 40;

std::string file_name(int i) { return "F" + std::to_string(i) + ".DAT"; }

TEST(DescriptorLimit, ALimitTooLowIsRefusedBeforeAnyChangeAndOneJustEnoughGoesThrough) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitizers' own checks need descriptors of their own";
#endif
  // `hard`: a hard limit above the limit, which the run may raise its own limit to.
  static const struct {
    int limit;
    const char* option;
    bool refused;
    int hard = 0;
  } cases[] = {
      {4, "", true},      {8, "", true},           {9, "", true},
      {10, "", true},     {11, "", true},          {15, "", true},
      {16, "", false},    {16, "--backup", false}, {16, "--dry-run", false},
      {4, "", false, 16}, {15, "", false, 1024},
  };
  for (const auto& c : cases) {
    // Plain `ulimit -n` sets the soft and the hard limit together, so an unprivileged run cannot
    // raise its own; the `hard` cases set the two apart.
    std::string limits =
        c.hard ? "ulimit -Hn " + std::to_string(c.hard) + "; ulimit -Sn " + std::to_string(c.limit)
               : "ulimit -n " + std::to_string(c.limit);
    std::string name = limits + " " + c.option;
    Installation bbs;
    for (int i = 0; i < kFiles; ++i) bbs.put_data(file_name(i), data_record(1, 300, 300));
    testing::ProgramRun run;
    run.input = "300\n400\n";
    run.working_directory = bbs.main();
    run.environment["RENUMBRA_DRIVE_C"] = bbs.root();
    // Descriptors inherited from whatever started the test are closed first.
    ProgramResult result = testing::run_shell("exec 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&-; " + limits +
                                                  "; exec " + RENUMBRA_BINARY + " " + c.option,
                                              run);
    // A dry run is accepted, yet must leave the records at 300, so success alone does not mean new
    // contents.
    bool renumbers = !c.refused && std::string(c.option) != "--dry-run";
    if (c.refused) {
      EXPECT_EQ(result.exit_status, 1) << name << result.out << result.err;
      EXPECT_NE(result.out.find("Error  67  at Address  220 "), Bytes::npos) << name << result.out;
      EXPECT_NE(result.err.find("the limit on open files (ulimit -n) is " +
                                std::to_string(c.limit) + ", and a run needs at least 16"),
                Bytes::npos)
          << name << result.err;
      // One newline means the whole explanation stays on a single line.
      EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << name << result.err;
      EXPECT_EQ(testing::names_in(bbs.main()),
                (std::vector<std::string>{"DATA", "database.cfg", "syspaths.cfg"}))
          << name;
    } else {
      EXPECT_EQ(result.exit_status, 0) << name << result.out << result.err;
    }
    Bytes expected = renumbers ? data_record(1, 400, 400) : data_record(1, 300, 300);
    for (int i = 0; i < kFiles; ++i) {
      EXPECT_EQ(bbs.data_file(file_name(i)), expected) << name << ": " << file_name(i);
    }
    std::size_t extra = std::string(c.option) == "--backup" ? 1 : 0;  // the backup folder
    // Counting names catches leftover temporary files: 40 are expected, or 41 with `--backup`.
    EXPECT_EQ(testing::names_in(bbs.data()).size(), kFiles + extra) << name;
  }
}

}  // namespace
}  // namespace renumbra
