// The table of descriptors is made large before the run has threads, so that it never grows
// while they run (each growth would then wait for every processor).

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "os/posix_io.h"

namespace renumbra {
namespace {

// The size of this process's table of descriptors, as the kernel tells it.
int table_size() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("FDSize:", 0) == 0) return std::stoi(line.substr(7));
  }
  return -1;
}

// In a child of its own, whose table starts small: the size reached, or -1.
int size_reached(int highest, rlim_t open_files) {
  pid_t child = fork();
  if (child == 0) {
    struct rlimit limit {
      open_files, open_files
    };
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(255);
    posix::reserve_descriptors(highest);
    _exit(table_size() / 64);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) != 255 ? WEXITSTATUS(status) * 64 : -1;
}

TEST(DescriptorTable, IsMadeLargeEnoughUpToTheLimitOnOpenFiles) {
  EXPECT_GT(size_reached(1088, 4096), 1088);
  // Where the limit is lower, up to the limit: no descriptor beyond it can be had anyway.
  int limited = size_reached(1088, 300);
  EXPECT_GE(limited, 300);
  EXPECT_LT(limited, 1088);
}

}  // namespace
}  // namespace renumbra
