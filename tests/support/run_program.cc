/*
 * Starts a program with its three standard streams on pipes and collects what it prints and how it
 * ends. Both public run functions end in run_program, which forks, lets the child switch to the
 * pipes and the working directory, and serves the parent's ends from one poll loop. The loop ends
 * when both outputs have reached end of file, and only then is the child waited for.
 */
#include "support/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace renumbra::testing {

namespace {

ProgramResult run_program(std::vector<std::string> args, const ProgramRun& run);

}  // namespace

ProgramResult run_renumbra(const ProgramRun& run) { return run_program(command_line_of(run), run); }

ProgramResult run_shell(const std::string& command, const ProgramRun& run) {
  return run_program({"/bin/sh", "-c", command}, run);
}

std::vector<std::string> command_line_of(const ProgramRun& run) {
  std::vector<std::string> args = run.launcher;
  if (args.empty()) args.push_back(RENUMBRA_BINARY);
  args.insert(args.end(), run.arguments.begin(), run.arguments.end());
  return args;
}

std::vector<std::string> environment_of(const ProgramRun& run) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    // Drive settings of the test's own process would otherwise leak into the run and change which
    // directories it sees.
    bool drive_setting = name.rfind("RENUMBRA_DRIVE_", 0) == 0 || name == "RENUMBRA_DOSBOX_CONF";
    // Names the run sets are left out here, so that the loop below does not add a second entry for
    // them.
    if (!drive_setting && run.environment.count(name) == 0) env_text.push_back(entry);
  }
  for (const auto& [name, value] : run.environment) env_text.push_back(name + "=" + value);
  return env_text;
}

std::vector<char*> c_strings(std::vector<std::string>& words) {
  std::vector<char*> pointers;
  // These pointers last only as long as the strings are neither changed nor destroyed.
  for (std::string& word : words) pointers.push_back(word.data());
  pointers.push_back(nullptr);
  return pointers;
}

namespace {

ProgramResult run_program(std::vector<std::string> args, const ProgramRun& run) {
  int in[2], out[2], err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe");
  // Everything that allocates is prepared before the fork, leaving the child little more than
  // system calls.
  std::vector<std::string> env_text = environment_of(run);
  std::vector<char*> envp = c_strings(env_text);
  std::vector<char*> argv = c_strings(args);

  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // A write end left open in the child would keep its own input from ever reaching end of file.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    if (!run.working_directory.empty() && chdir(run.working_directory.c_str()) != 0) _exit(127);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // A program that exits without reading its input then makes write fail instead of killing the
  // test process.
  signal(SIGPIPE, SIG_IGN);
  ProgramResult result;
  std::size_t written = 0;
  int in_fd = in[1];
  if (run.input.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  bool out_open = true, err_open = true;
  while (out_open || err_open) {
    // poll skips negative descriptors, so a closed stream keeps its slot and the indexes below
    // stay fixed.
    pollfd fds[3] = {{out_open ? out[0] : -1, POLLIN, 0},
                     {err_open ? err[0] : -1, POLLIN, 0},
                     {in_fd, POLLOUT, 0}};
    if (poll(fds, 3, -1) < 0) continue;
    char buffer[4096];
    for (int i = 0; i < 2; ++i) {
      // A hang-up also sets revents; the read then returns 0 and the stream is closed.
      if (fds[i].revents == 0) continue;
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n <= 0) {
        close(fds[i].fd);
        (i == 0 ? out_open : err_open) = false;
      } else {
        (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
      }
    }
    if (in_fd >= 0 && fds[2].revents != 0) {
      ssize_t n = write(in_fd, run.input.data() + written, run.input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      if (n <= 0 || written == run.input.size()) {
        close(in_fd);
        in_fd = -1;
      }
    }
  }
  if (in_fd >= 0) close(in_fd);
  int status = 0;
  waitpid(pid, &status, 0);
  // An end by SIGKILL, signal 9, gives 137, as a shell would report it.
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace

bool have(const char* command) {
  return std::system((std::string("command -v ") + command + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace renumbra::testing
