#include "replace/disk_room.h"

namespace renumbra {

DiskRoom::Seen DiskRoom::seen(const std::string& directory, const os::FreeSpace& space) {
  return {directory, space.available, space.block_size > 0 ? space.block_size : 1};
}

bool DiskRoom::take(const std::string& directory, std::uint64_t length, Look look) {
  // What the last look at the disk showed, less what has been written since, is trusted while
  // it is enough: the disk is asked again only when it may not be.
  if (seen_.directory != directory || seen_.available < seen_.needed(length)) {
    if (look == Look::kFirstOnly && asked_of_ == directory) return false;
    std::optional<os::FreeSpace> space = system_.free_space(directory);
    if (!space) return true;
    seen_ = seen(directory, *space);
    asked_of_ = directory;
  }
  std::uint64_t needed = seen_.needed(length);
  if (seen_.available < needed) {
    seen_ = {};
    return false;
  }
  seen_.available -= needed - kSpareRoom;
  return true;
}

std::optional<DiskRoom::Shortfall> DiskRoom::shortfall(const std::string& directory,
                                                       std::uint64_t length) {
  std::optional<os::FreeSpace> space = system_.free_space(directory);
  if (!space) return std::nullopt;
  std::uint64_t needed = seen(directory, *space).needed(length);
  if (space->available >= needed) return std::nullopt;
  return Shortfall{needed, space->available};
}

}  // namespace renumbra
