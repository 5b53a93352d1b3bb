#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/failure.h"
#include "host/drives.h"
#include "host/files.h"
#include "host/posix/posix_io.h"

namespace renumbra {

// Puts written companions in the place of their files durably, in groups. Each replacement is
// synced, then renamed over its original in one atomic step, so the original exists whole, old
// or new, at every moment, and keeps its spelling on disk. All companions of a group are synced
// before any is renamed: the disk then writes many in one go, where a sync after each file would
// wait for the disk once per file.
class ReplacementBatch {
 public:
  // A group is at most this large.
  static constexpr std::size_t kGroupSize = 64;

  ReplacementBatch(DriveTable& drives, FileTable& files) : drives_(drives), files_(files) {}

  // Queues the replacement and completes the group once it is full. REQUIRES: both names in the
  // same directory, the replacement written and closed. Raises 53 when the replacement is
  // missing; a failed sync or rename raises at `at`, the failed one left as it was.
  void replace_file(ErrorAddress at, const Bytes& replacement, const Bytes& original);

  // Completes every waiting replacement, then syncs each directory in which one was made: only
  // then is every replacement certain to survive a power cut. Also at an early end.
  void sync_replaced_directories(ErrorAddress at);

 private:
  // A companion written and closed, waiting to be synced and renamed over its data file.
  struct Replacement {
    posix::Fd fd;
    std::string from;
    std::string to;
    std::string directory;
    std::string from_leaf;
    std::string to_leaf;
    std::string shown;
    bool synced = false;
    bool renamed = false;
  };

  void commit(ErrorAddress at);

  DriveTable& drives_;
  FileTable& files_;
  std::vector<Replacement> pending_;
  std::set<std::string> replaced_directories_;
};

}  // namespace renumbra
