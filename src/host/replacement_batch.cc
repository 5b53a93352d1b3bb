/*
 * Queues finished companions and works through the queue in commit in two passes, one that syncs
 * and one that renames. The synced and renamed marks on each entry let a later commit go on where
 * a failed one stopped. Each rename puts its directory in a set, which sync_replaced_directories
 * empties after a last commit.
 */
#include "host/replacement_batch.h"

#include <fcntl.h>

#include "host/posix/errno_map.h"

namespace renumbra {

void ReplacementBatch::replace_file(ErrorAddress at, const Bytes& replacement,
                                    const Bytes& original) {
  Location from = drives_.locate(at, replacement);
  Location to = drives_.locate(at, original);
  if (!from.exists || from.leaf.empty()) {
    throw Failure(kFileNotFound, at, "file not found: " + drives_.shown_path(from));
  }
  std::string from_path = drives_.host_path(from);
  pending_.push_back({files_.take_unsynced(from_path), from_path, drives_.host_path(to),
                      drives_.host_directory(to), from.leaf, to.leaf,
                      drives_.shown_path(from) + " over " + drives_.shown_path(to)});
  if (pending_.size() >= kGroupSize) commit(at);
}

void ReplacementBatch::commit(ErrorAddress at) {
  std::size_t done = 0;
  try {
    for (; done < pending_.size(); ++done) {
      Replacement& r = pending_[done];
      // Synced by an earlier commit that then failed at another entry.
      if (r.synced) continue;
      if (!r.fd.is_open()) r.fd = posix::open_path(r.from, O_RDONLY);
      posix::sync(r.fd.get());
      r.fd.close();
      r.synced = true;
    }
    for (done = 0; done < pending_.size(); ++done) {
      Replacement& r = pending_[done];
      posix::rename_path(r.from, r.to);
      drives_.index().note_removed(r.directory, r.from_leaf);
      drives_.index().note_added(r.directory, r.to_leaf);
      replaced_directories_.insert(r.directory);
      r.renamed = true;
    }
    pending_.clear();
  } catch (const SystemError& error) {
    // The failed one stays as it was, its data file whole; the others wait for the end of the
    // run, when they are completed.
    std::string shown = pending_[done].shown;
    // done still points at the entry that failed, in either pass. When entry 2 of 5 fails its
    // rename, it is dropped here and 0 and 1 by the next line, since their companions are gone
    // under the old name; 3 and 4 stay queued.
    pending_.erase(pending_.begin() + static_cast<long>(done));
    std::erase_if(pending_, [](const Replacement& r) { return r.renamed; });
    raise_system_failure(at, error, shown);
  }
}

void ReplacementBatch::sync_replaced_directories(ErrorAddress at) {
  commit(at);
  while (!replaced_directories_.empty()) {
    std::string directory = *replaced_directories_.begin();
    // Taken out before the sync: a directory that fails is not tried again, while the rest stay in
    // the set for another call.
    replaced_directories_.erase(replaced_directories_.begin());
    try {
      posix::Fd fd = posix::open_directory(directory);
      posix::sync(fd.get());
      fd.close();
    } catch (const SystemError& error) {
      raise_system_failure(at, error, "the directory " + directory);
    }
  }
}

}  // namespace renumbra
