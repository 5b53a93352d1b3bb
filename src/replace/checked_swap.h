#pragma once

#include <optional>
#include <string>

#include "os/content_signature.h"
#include "os/file_system.h"
#include "os/handle.h"

namespace renumbra {

// Where a companion waits and the data file it is to replace, both in one directory; the paths
// are the caller's, which outlive the swap.
struct SwapPaths {
  const std::string& companion;
  const std::string& original;
};

enum class SwapOutcome {
  kReplaced,        // the companion took the data file's place
  kReplacedUnseen,  // the same, where the system could not tell whether another program held
                    // the data file open (not the owner, a file system that does not tell)
  kChangedBefore,   // the data file had changed; it is left alone and the companion removed
  kChangedAfter,    // it changed at the rename; what the other program wrote was put back
  kKeptChanging,    // it went on changing while that was put back; the name holds the last copy
  kOpenElsewhere,   // another program held it open just before the rename: left alone likewise
};

// True for a swap that left the data file as the other program made it and removed the companion.
inline bool left_alone(SwapOutcome outcome) {
  return outcome == SwapOutcome::kChangedBefore || outcome == SwapOutcome::kOpenElsewhere;
}

// How often what another program wrote at the moment of a rename is put back before the run
// gives up on the file.
inline constexpr int kPutBackAttempts = 3;

// Renames the synced companion over the data file only while the name still leads to the file
// that was read (`read`), with its size and modification time unchanged; a program that wrote
// to it meanwhile keeps what it wrote. Just after the rename the replaced file, still open, is
// looked at once more: when it changed, its bytes (and attributes) are copied back over the
// name the same careful way. `placed` is the companion as it was synced. `kept`, when open, is
// the data file still open from its read: the name is then only looked up, not opened again,
// and `kept` is left open.
// `signature`, when given, is of the bytes read from `kept`: a replaced file whose time alone
// moved at the rename, and whose bytes are still those, counts as unchanged.
// `kept` is also asked whether another program holds it open, where the system tells, just
// before the rename: what that program wrote through that open would reach the replaced file.
// In every outcome the companion's name is gone. A failing call throws SystemError.
SwapOutcome swap_if_unchanged(os::FileSystem& system, const SwapPaths& paths,
                              const os::FileStamp& read, const os::FileStamp& placed,
                              const os::Handle& kept,
                              const std::optional<ContentSignature>& signature = {});

}  // namespace renumbra
