#include <gtest/gtest.h>

#include <cstdio>

#include "os/file_system.h"

namespace renumbra::os {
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
  FileSystem& system = native_file_system();
  for (const auto& c : cases) {
    Handle directory;
    try {
      directory = system.open_directory(c.path);
    } catch (const SystemError&) {
      std::printf("skipped %s: it cannot be opened here\n", c.path);
      continue;
    }
    EXPECT_EQ(system.group_sync_for(directory), c.expected) << c.path;
  }
}

}  // namespace
}  // namespace renumbra::os
