#pragma once

#include <cstddef>

#include "base/failure.h"
#include "os/file_system.h"

namespace renumbra {

// How many replacements the run's limit on open files lets it hold at once. Each waiting
// replacement holds two handles (its companion and its data file) until its group is replaced,
// and a replaced group's handles may still be closing while the next group fills. Each data
// file prepared ahead of the one replaced next holds two more.
struct DescriptorBudget {
  // At most kLargestGroup; smaller where the limit is low, at least 1.
  std::size_t group_size = 0;
  // Replacements that may wait for the check before the first change (no group is closing
  // yet): a few groups as far as their handles fit, and at least a group.
  std::size_t most_awaiting_check = 0;
  // Data files that helpers may prepare ahead of the one replaced next: none where the limit is
  // low, so that the groups keep their handles.
  std::size_t most_ahead = 0;

  static constexpr std::size_t kLargestGroup = 1024;
  static constexpr std::size_t kMostAhead = 512;
  // How many groups may wait for the check before the first change.
  static constexpr std::size_t kGroupsAwaitingCheck = 4;
  // The handles kept for the run's other files: its listing, the directories it holds,
  // standard input and output.
  static constexpr std::size_t kKeptForOthers = 64;
  // The most handles a run holds beside its groups: standard input, output and error, the
  // locks of the main and the data directory, the data directory's own handle, the listing,
  // the backup folder, and for a moment up to four more (the readers of the tables of open
  // files and of locks, a thread that starts, a copy kept in the backup folder).
  static constexpr std::size_t kHeldBesideGroups = 12;
  // A file is prepared ahead for each this many handles.
  static constexpr std::size_t kHandlesPerFileAhead = 32;
  // The least limit under which every part of the budget is whole; it also holds the groups that
  // wait for the check before the first change, with the one closing.
  static constexpr std::size_t kWholeBudgetLimit =
      kKeptForOthers + kHandlesPerFileAhead * kMostAhead;
  static_assert(kWholeBudgetLimit >=
                kKeptForOthers + 2 * kMostAhead + 2 * kGroupsAwaitingCheck * kLargestGroup);
  // The least limit under which a run goes through: groups of one file, one filling while the
  // one before is closing.
  static constexpr std::size_t kLeastLimit = kHeldBesideGroups + 2 * 2;
};

// The budget under `system`'s limit, with room made for its handles before the run starts its
// first thread (FileSystem::reserve_handles).
DescriptorBudget descriptor_budget(os::FileSystem& system);

// Raises 67 at `at` when `system`'s limit on open files is below kLeastLimit: a run would
// stop on the way, where now nothing has changed yet.
void refuse_too_low_a_limit(os::FileSystem& system, ErrorAddress at);

}  // namespace renumbra
