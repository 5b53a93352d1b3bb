#include "replace/descriptor_budget.h"

#include <algorithm>
#include <optional>
#include <string>

namespace renumbra {

namespace {

// The handles the run may have open beside those kept for others; none when there is no limit.
std::optional<std::size_t> beside_others(os::FileSystem& system) {
  std::optional<std::size_t> limit = system.open_file_limit();
  if (!limit) return std::nullopt;
  if (*limit < DescriptorBudget::kKeptForOthers) return 0;
  return *limit - DescriptorBudget::kKeptForOthers;
}

}  // namespace

DescriptorBudget descriptor_budget(os::FileSystem& system) {
  // A common limit (1,024) would hold the groups to a fifth of their size, and the limit that
  // a process may raise itself is often far higher: it is raised to what the run can use.
  system.raise_open_file_limit(DescriptorBudget::kWholeBudgetLimit);
  std::optional<std::size_t> handles = beside_others(system);
  DescriptorBudget budget;
  // Files prepared ahead take a small share of the handles, only where that leaves the groups
  // nearly all of them.
  budget.most_ahead = handles ? std::min(DescriptorBudget::kMostAhead,
                                         *handles / DescriptorBudget::kHandlesPerFileAhead)
                              : DescriptorBudget::kMostAhead;
  if (handles) *handles -= 2 * budget.most_ahead;
  // The largest group whose handles fit under the limit twice over (a group filling while the
  // one before is still closing).
  budget.group_size =
      handles ? std::clamp<std::size_t>(*handles / 4, 1, DescriptorBudget::kLargestGroup)
              : DescriptorBudget::kLargestGroup;
  // Once the first of the waiting groups is replaced, its handles may still be closing while the
  // others wait on and the next data file and its companion are opened: two handles more than
  // the waiting groups hold.
  std::size_t most = DescriptorBudget::kGroupsAwaitingCheck * budget.group_size;
  budget.most_awaiting_check =
      handles ? std::clamp<std::size_t>((*handles - std::min<std::size_t>(*handles, 2)) / 2,
                                        budget.group_size, most)
              : most;
  system.reserve_handles(
      static_cast<int>(DescriptorBudget::kKeptForOthers + 2 * budget.most_ahead +
                       std::max(4 * budget.group_size, 2 * budget.most_awaiting_check)));
  return budget;
}

void refuse_too_low_a_limit(os::FileSystem& system, ErrorAddress at) {
  std::optional<std::size_t> limit = system.open_file_limit();
  if (!limit || *limit >= DescriptorBudget::kLeastLimit) return;
  throw Failure(kTooManyFiles, at,
                "too many open files: the limit on open files (ulimit -n) is " +
                    std::to_string(*limit) + ", and a run needs at least " +
                    std::to_string(DescriptorBudget::kLeastLimit) +
                    "; nothing was changed: raise the limit and run again");
}

}  // namespace renumbra
