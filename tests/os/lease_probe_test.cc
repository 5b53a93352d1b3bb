#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "os/file_system.h"
#include "support/holder.h"
#include "support/temp_dir.h"

namespace renumbra {
namespace {

using os::OpenElsewhere;

// How an open by another process that must not wait fares: 0 when it opens the file, EWOULDBLOCK
// when a lease of this process holds it back, another error number otherwise.
int open_from_another_process(const std::string& path) {
  pid_t child = ::fork();
  if (child == 0) {
    int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK);
    ::_exit(fd >= 0 ? 0 : (errno == EWOULDBLOCK ? 1 : 2));
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status)) return -1;
  switch (WEXITSTATUS(status)) {
    case 0:
      return 0;
    case 1:
      return EWOULDBLOCK;
    default:
      return EIO;
  }
}

// Asking whether another process holds a file open takes a lease where none does: the lease is
// given back before the answer comes, whether the file is closed with it or stays open, so
// that no program that opens the file next is held back.
TEST(LeaseProbe, AskingLeavesNoLeaseBehind) {
  os::FileSystem& system = os::native_file_system();
  testing::TempDir dir;
  const std::string path = dir / "F.DAT";
  testing::write_file(path, "records");
  struct Case {
    const char* name;
    bool held;
    bool kept_open;  // held_elsewhere on a handle that stays open, else open_elsewhere
    OpenElsewhere told;
  };
  const Case cases[] = {
      {"asked by name", false, false, OpenElsewhere::kNo},
      {"asked of a handle kept open", false, true, OpenElsewhere::kNo},
      {"held by another program, asked by name", true, false, OpenElsewhere::kYes},
  };
  for (const Case& c : cases) {
    OpenElsewhere told = OpenElsewhere::kCannotTell;
    int next_open = -1;
    {
      std::optional<testing::Holder> holder;
      if (c.held) holder.emplace(path, nullptr, O_RDONLY);
      os::Handle kept;
      if (c.kept_open) {
        kept = system.open(path, {.access = os::OpenMode::Access::kRead});
        told = system.held_elsewhere(kept);
      } else {
        told = system.open_elsewhere(path);
      }
      if (told == OpenElsewhere::kCannotTell) {
        GTEST_SKIP() << "the file system of " << dir.path() << " grants no lease";
      }
      next_open = open_from_another_process(path);
    }
    EXPECT_EQ(told, c.told) << c.name;
    EXPECT_EQ(next_open, 0) << c.name << ": the next open failed with " << next_open;
  }
}

}  // namespace
}  // namespace renumbra
