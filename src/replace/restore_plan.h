#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "os/file_system.h"

namespace renumbra {

// Whether a restore may put an original back over a data file that changed since the run that
// kept it (the board wrote to it, or a later run renumbered it): what changed would be lost.
enum class LaterChanges { kRefused, kDiscarded };

// What a put-back gives the file it puts in the place of a data file, as the manifest records
// the original (and its access time as the folder keeps it).
struct RestoredAttributes {
  std::uint32_t mode = 0;
  os::FileTimes times;
};

struct PutBack {
  std::string name;  // as the data directory spells it, and the folder keeps it
  RestoredAttributes attributes;
};

// What a restore of a backup folder would do, found before anything changes.
struct RestorePlan {
  std::vector<PutBack> put_back;          // by name
  std::vector<std::string> already_back;  // the data file is the original again
  std::vector<std::string> over_changes;  // put back over what changed since (kDiscarded)
  // Why the restore may not go ahead, each saying what to do; when there is any, nothing is to
  // change.
  std::vector<std::string> refusals;
};

// Checks the backup folder `folder` (a host path; `shown_folder` its name in the data directory)
// against its manifest, and each data file it would put back against what the run made of it:
// the manifest must hold whole and name the data directory `shown` (its name on the drives;
// `data_directory` its host path); the folder must hold exactly the originals it records (a
// manifest written anew aside), each as recorded, each named as a data file; each data file
// must be what the run made of it (to be put back) or the original again (already back). An
// unfinished folder may also hold the second name of a data file its run never replaced. A data
// file changed since is refused, or put back with `later` kDiscarded; one that is missing is
// refused. A failing read throws SystemError.
RestorePlan plan_restore(os::FileSystem& system, const std::string& folder,
                         const std::string& shown_folder, const std::string& data_directory,
                         const std::string& shown, LaterChanges later);

// The hex SHA-256 digest of the file at `path`, read whole. A failing read throws SystemError.
std::string file_digest(os::FileSystem& system, const std::string& path);

}  // namespace renumbra
