/*
 * Chooses between one whole sync and a sync per file through two gates, the running kernel's
 * release and then the file system's type; an answer that can't be had counts as a no.
 */
#include "os/group_sync.h"

#include <linux/magic.h>
#include <sys/utsname.h>

#include <charconv>
#include <cstdint>
#include <string_view>

#include "os/posix_io.h"

namespace renumbra {

namespace {

bool reports_failures_to_file_system_sync() {
  // Worked out on the first call and kept for the life of the process.
  static const bool reports = [] {
    struct utsname name {};
    if (::uname(&name) != 0) return false;
    std::string_view release(name.release);
    int major = 0;
    int minor = 0;
    auto [dot, major_error] = std::from_chars(release.begin(), release.end(), major);
    if (major_error != std::errc() || dot == release.end() || *dot != '.') return false;
    // Parsing stops at the first non-digit, so "5.15.0-91" gives 5 and 15.
    if (std::from_chars(dot + 1, release.end(), minor).ec != std::errc()) return false;
    // Compared as numbers: 5.15 passes, 5.4 does not, and 6.1 passes on its major alone.
    return major > 5 || (major == 5 && minor >= 8);
  }();
  return reports;
}

bool syncs_whole_on_its_own(std::uint64_t type) {
  switch (type) {
    case EXT4_SUPER_MAGIC:  // also ext2 and ext3
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
      return true;
    default:
      return false;
  }
}

}  // namespace

GroupSync group_sync_for(int first) {
  if (!reports_failures_to_file_system_sync()) return GroupSync::kEachFile;
  try {
    return syncs_whole_on_its_own(posix::filesystem_type(first)) ? GroupSync::kWholeFileSystem
                                                                 : GroupSync::kEachFile;
  } catch (const SystemError&) {
    return GroupSync::kEachFile;
  }
}

}  // namespace renumbra
