#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "os/file_system.h"

namespace renumbra {

// The room a run's companions take on the disk of their directory. The disk is asked once, and
// again only when what it had then, less the companions made since, may not suffice. A file
// system that does not tell its free space is taken to have room. Failing calls throw
// SystemError.
class DiskRoom {
 public:
  // Room kept free beyond a companion's own size, for the file system's own bookkeeping and the
  // run's small temporary files.
  static constexpr std::uint64_t kSpareRoom = 64 * 1024;

  explicit DiskRoom(os::FileSystem& system) : system_(system) {}

  // Whether take may ask the disk again. Companions that others are writing meanwhile are not
  // on the disk yet, though their room is taken: then only the first look may be asked for,
  // and afterwards only what it showed, less the companions taken since, counts.
  enum class Look { kAgain, kFirstOnly };
  // Takes the room for a companion of `length` bytes (in whole blocks) in `directory`, and
  // kSpareRoom beside it; false, taking nothing, when the disk has not that much.
  bool take(const std::string& directory, std::uint64_t length, Look look = Look::kAgain);

  // What the disk lacks, as asked now, for a companion that take refused.
  struct Shortfall {
    std::uint64_t needed = 0;
    std::uint64_t available = 0;
  };
  // None when the disk has room now (files were freed since take refused) or does not tell.
  std::optional<Shortfall> shortfall(const std::string& directory, std::uint64_t length);

 private:
  // The free space of one directory's disk as last seen, less the companions made since.
  struct Seen {
    std::string directory;
    std::uint64_t available = 0;
    std::uint64_t block_size = 1;
    std::uint64_t needed(std::uint64_t length) const {
      return (length + block_size - 1) / block_size * block_size + kSpareRoom;
    }
  };
  static Seen seen(const std::string& directory, const os::FreeSpace& space);

  os::FileSystem& system_;
  Seen seen_;
  std::string asked_of_;  // the directory whose disk was asked, once it told
};

}  // namespace renumbra
