/*
 * Prepares and starts Windows programs under Wine for tests on the host, giving them translated
 * paths and one shared set of environment settings. A renumbra run is only described, as a
 * ProgramRun for the caller, while a holder is forked at once and lives as long as its object. The
 * test and the holder signal each other through files in a temporary directory: "ready" from the
 * holder, "stop" from the destructor.
 */
#include "support/wine.h"

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "support/tmux.h"

extern char** environ;

namespace renumbra::testing {

// Expects an absolute path: "/tmp/a" becomes "Z:\tmp\a".
std::string windows_path(const std::string& path) {
  std::string windows = "Z:" + path;
  for (char& c : windows) {
    if (c == '/') c = '\\';
  }
  return windows;
}

std::optional<WindowsBuild> WindowsBuild::from_environment() {
  const char* folder = getenv("RENUMBRA_WINDOWS_BUILD");
  if (folder == nullptr || *folder == '\0') return std::nullopt;
  return WindowsBuild(folder);
}

WindowsBuild::WindowsBuild(const std::string& folder)
    : folder_(folder),
      environment_{{"WINEPREFIX", folder + "/wineprefix"},
                   {"WINEDEBUG", "-all"},
                   {"WINEDLLOVERRIDES", "mscoree,mshtml="},
                   {"LC_ALL", "C.UTF-8"}} {}

ProgramRun WindowsBuild::run(const Installation& bbs, const Bytes& input) const {
  ProgramRun run;
  run.launcher = {"/usr/bin/env", "wine", program("renumbra")};
  run.environment = environment_;
  run.environment["RENUMBRA_DRIVE_C"] = windows_path(bbs.root());
  run.working_directory = bbs.main();
  run.input = input;
  return run;
}

WindowsHolder::WindowsHolder(const WindowsBuild& build, const std::string& path, How how) {
  std::vector<std::string> args = {"/usr/bin/env",
                                   "wine",
                                   build.program("renumbra_holder"),
                                   how == How::kLocked ? "lock" : "open",
                                   windows_path(path),
                                   windows_path(signals_ / "ready"),
                                   windows_path(signals_ / "stop")};
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) env_text.push_back(*e);
  for (const auto& [name, value] : build.environment()) env_text.push_back(name + "=" + value);
  // Built before the fork, so the child only has to call execve.
  std::vector<char*> argv = c_strings(args);
  std::vector<char*> envp = c_strings(env_text);
  pid_ = fork();
  if (pid_ == 0) {
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  bool ended = false;
  wait_until([&] {
    // A child can be reaped only once, so `ended` must remember it across polls.
    ended = ended || waitpid(pid_, nullptr, WNOHANG) == pid_;
    return ended || exists(signals_ / "ready");
  });
  holding_ = !ended && exists(signals_ / "ready");
  // A reaped pid may be reused, so the destructor must not wait on it.
  if (ended) pid_ = -1;
}

WindowsHolder::~WindowsHolder() {
  if (pid_ <= 0) return;
  // Must precede the wait, which otherwise blocks until the holder's own time limit.
  write_file(signals_ / "stop", "");
  waitpid(pid_, nullptr, 0);
}

}  // namespace renumbra::testing
