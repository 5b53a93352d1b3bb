/*
 * Forks a child that opens a file, runs the caller's lock on it and sleeps, while a pipe byte
 * keeps the constructor waiting until then.
 */
#include "support/holder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace renumbra::testing {

Holder::Holder(const std::string& path, const std::function<void(int)>& lock, int access) {
  int ready[2];
  if (pipe(ready) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    int fd = open(path.c_str(), access);
    if (fd >= 0 && lock) lock(fd);
    if (write(ready[1], "r", 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  char c = 0;
  // Without this, read would block forever if the child died before writing.
  close(ready[1]);
  if (read(ready[0], &c, 1) != 1) ADD_FAILURE() << "the holder did not start";
  close(ready[0]);
}

Holder::~Holder() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

}  // namespace renumbra::testing
