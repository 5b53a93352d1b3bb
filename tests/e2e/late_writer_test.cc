// A program that opens a data file after the run's checks and keeps writing to it through that
// open: what it writes is never lost without a word.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "support/installation.h"
#include "support/reference.h"
#include "support/run_program.h"

namespace renumbra {
namespace {

using testing::data_record;
using testing::Installation;
using testing::ProgramResult;

bool have(const char* command) {
  return std::system((std::string("command -v ") + command + " >/dev/null 2>&1").c_str()) == 0;
}

// The writer opens A.DAT for appending once A's companion is there (past the check for files
// held open), appends a record, keeps the file open while the run goes on (every sync held up
// 300 ms so that it comes in time) and appends another after the run ended.
ProgramResult run_beside_late_writer(const Installation& bbs, const std::string& prefix) {
  std::string writer =
      "(cd DATA && for i in $(seq 2000); do [ -e A.NEW ] && break; sleep 0.005; done; "
      "exec 3>>A.DAT; cat ../extra >&3; while [ ! -e ../done ]; do sleep 0.01; done; "
      "cat ../extra >&3) & w=$!; ";
  std::string strace =
      "strace -f -o /dev/null -e trace=fsync,syncfs "
      "-e inject=fsync:delay_enter=300000 -e inject=syncfs:delay_enter=300000 ";
  testing::ProgramRun run;
  run.input = "300\n400\n";
  run.working_directory = bbs.main();
  run.environment["RENUMBRA_DRIVE_C"] = bbs.root();
  return testing::run_shell(writer + "ASAN_OPTIONS=detect_leaks=0 " + prefix + strace +
                                RENUMBRA_BINARY + "; status=$?; touch done; wait $w; exit $status",
                            run);
}

// Where the system tells that another program holds the data file open (a lease is refused),
// the file is not replaced under that program: it keeps both records, not renumbered.
TEST(LateWriter, AFileHeldOpenAtItsRenameIsLeftWithEverythingWritten) {
  if (!have("strace")) GTEST_SKIP() << "strace is not installed";
  const Bytes old_bytes = data_record(1, 300, 300) + data_record(2, 300, 7);
  const Bytes extra = data_record(3, 300, 300, 'x');
  Installation bbs;
  bbs.put_data("A.DAT", old_bytes);
  bbs.put_data("B.DAT", data_record(1, 300, 300));
  testing::write_file(bbs.main() + "/extra", extra);
  ProgramResult result = run_beside_late_writer(bbs, "");
  EXPECT_EQ(result.exit_status, 1) << result.out << result.err;
  EXPECT_NE(result.out.find("Error  75  at Address  850"), Bytes::npos) << result.out;
  EXPECT_NE(result.err.find("A.DAT, or holding it open"), Bytes::npos) << result.err;
  EXPECT_TRUE(bbs.data_file("A.DAT") == old_bytes + extra + extra) << result.err;
  EXPECT_EQ(bbs.data_file("B.DAT"), data_record(1, 400, 400));
  EXPECT_EQ(testing::names_in(bbs.data()), (std::vector<std::string>{"A.DAT", "B.DAT"}));
}

// Where the system cannot tell (here a run without the right to take leases on files it does
// not own), the table of processes shows the writer still holding the replaced file open for
// writing at the end: the run says so, naming the program, and does not end with 0.
TEST(LateWriter, AWriterOfAReplacedFileIsNamedWhereTheSystemCannotTellBefore) {
  if (!have("strace")) GTEST_SKIP() << "strace is not installed";
  if (geteuid() != 0 || !have("setpriv")) GTEST_SKIP() << "needs root and setpriv";
  const Bytes old_bytes = data_record(1, 300, 300) + data_record(2, 300, 7);
  const Bytes extra = data_record(3, 300, 300, 'x');
  Installation bbs;
  bbs.put_data("A.DAT", old_bytes);
  bbs.put_data("B.DAT", data_record(1, 300, 300));
  testing::write_file(bbs.main() + "/extra", extra);
  ASSERT_EQ(std::system(("chown 65534:65534 " + bbs.data() + "/*.DAT").c_str()), 0);
  ProgramResult result = run_beside_late_writer(bbs, "setpriv --bounding-set=-lease ");
  EXPECT_EQ(result.exit_status, 1) << result.out << result.err;
  EXPECT_NE(result.out.find("Error  75  at Address  870"), Bytes::npos) << result.out;
  EXPECT_NE(result.err.find("A.DAT was replaced while another program (pid "), Bytes::npos)
      << result.err;
  EXPECT_NE(result.err.find(", sh) held it open for writing"), Bytes::npos) << result.err;
  EXPECT_TRUE(bbs.data_file("A.DAT") == testing::renumbered(old_bytes + extra, 300, 400))
      << result.err;
  EXPECT_EQ(bbs.data_file("B.DAT"), data_record(1, 400, 400));
}

}  // namespace
}  // namespace renumbra
