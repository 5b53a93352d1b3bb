// A standard output that goes away once the work is done: the explanation names the reason and
// says how far the run got, which the lost console would have shown.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/installation.h"

namespace renumbra {
namespace {

using testing::data_record;
using testing::Installation;

// Their report is far longer than the smallest pipe holds.
constexpr int kFiles = 200;

std::string file_name(int i) { return "F" + std::to_string(i) + ".DAT"; }

bool all_files_hold(const Installation& bbs, const Bytes& record) {
  for (int i = 0; i < kFiles; ++i) {
    if (bbs.data_file(file_name(i)) != record) return false;
  }
  return true;
}

struct LostRun {
  int exit_status = -1;
  std::string err;
};

// Runs renumbra with `argument` and the replies, its standard output a pipe of one page. Once
// the report has begun (after the work) the pipe's reader goes away, as a closed terminal
// window or a pager that quit: what is left of the report can no longer be written.
LostRun run_losing_its_output(const Installation& bbs, const std::string& argument) {
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) return {};
  fcntl(out[0], F_SETPIPE_SZ, 4096);
  std::string err_path = bbs.root() + "/err";
  std::string drive = "RENUMBRA_DRIVE_C=" + bbs.root();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(err, 2);
    for (int fd : {in[0], in[1], out[0], out[1], err}) close(fd);
    if (chdir(bbs.main().c_str()) != 0) _exit(127);
    putenv(drive.data());
    execl(RENUMBRA_BINARY, RENUMBRA_BINARY, argument.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  ssize_t written = write(in[1], "300\n400\n", 8);
  close(in[1]);
  std::string out_text;
  char buffer[4096];
  ssize_t n = 0;
  while (out_text.find(" 1 record ") == std::string::npos &&
         (n = read(out[0], buffer, sizeof buffer)) > 0) {
    out_text.append(buffer, static_cast<std::size_t>(n));
  }
  close(out[0]);
  LostRun result;
  int status = 0;
  if (waitpid(pid, &status, 0) == pid) {
    result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  result.err =
      "standard output read:\n" + out_text + "\nstandard error:\n" + testing::read_file(err_path);
  if (written != 8) result.err += "(the replies were not all written)";
  return result;
}

TEST(LostConsole, AnOutputLostAfterTheWorkIsExplainedWithTheReasonAndTheFilesDone) {
  static const struct {
    const char* argument;
    bool renumbers;
    const char* told;
  } cases[] = {
      {"--report", true,
       "; the work was complete: 200 data files renumbered; nothing is left to do"},
      {"--dry-run", false, "; the dry run was complete; nothing was changed"},
  };
  for (const auto& c : cases) {
    Installation bbs;
    for (int i = 0; i < kFiles; ++i) bbs.put_data(file_name(i), data_record(1, 300, 300));
    Bytes after = c.renumbers ? data_record(1, 400, 400) : data_record(1, 300, 300);
    LostRun result = run_losing_its_output(bbs, c.argument);
    EXPECT_EQ(result.exit_status, 1) << c.argument << ": " << result.err;
    EXPECT_NE(result.err.find("error 57 at address 100: the console cannot be written: write: "
                              "Broken pipe"),
              std::string::npos)
        << c.argument << ": " << result.err;
    EXPECT_NE(result.err.find(c.told), std::string::npos) << c.argument << ": " << result.err;
    EXPECT_TRUE(all_files_hold(bbs, after)) << c.argument;
  }
}

}  // namespace
}  // namespace renumbra
