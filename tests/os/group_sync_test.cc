#include "os/group_sync.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace renumbra {
namespace {

// One sync of the file system serves only where the kernel's own file system keeps the data;
// a file system that serves what it holds from elsewhere has each file synced.
TEST(GroupSync, OneSyncOfTheFileSystemOnlyWhereItWritesEverything) {
  static const struct {
    const char* path;
    GroupSync expected;
  } cases[] = {
      {"/dev/shm", GroupSync::kWholeFileSystem},  // tmpfs
      {"/proc/self", GroupSync::kEachFile},
  };
  for (const auto& c : cases) {
    int fd = ::open(c.path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      std::printf("skipped %s: it cannot be opened here\n", c.path);
      continue;
    }
    EXPECT_EQ(group_sync_for(fd), c.expected) << c.path;
    ::close(fd);
  }
}

}  // namespace
}  // namespace renumbra
