#include "replace/descriptor_budget.h"

#include <algorithm>
#include <optional>

namespace renumbra {

namespace {

// How many groups may wait for the check before the first change.
constexpr std::size_t kGroupsAwaitingCheck = 4;

// The handles the run may have open beside those kept for others; none when there is no limit.
std::optional<std::size_t> beside_others(os::FileSystem& system) {
  std::optional<std::size_t> limit = system.open_file_limit();
  if (!limit) return std::nullopt;
  if (*limit < DescriptorBudget::kKeptForOthers) return 0;
  return *limit - DescriptorBudget::kKeptForOthers;
}

}  // namespace

DescriptorBudget descriptor_budget(os::FileSystem& system) {
  std::optional<std::size_t> handles = beside_others(system);
  DescriptorBudget budget;
  // The largest group whose handles fit under the limit twice over (a group filling while the
  // one before is still closing).
  budget.group_size =
      handles ? std::clamp<std::size_t>(*handles / 4, 1, DescriptorBudget::kLargestGroup)
              : DescriptorBudget::kLargestGroup;
  std::size_t most = kGroupsAwaitingCheck * budget.group_size;
  budget.most_awaiting_check =
      handles ? std::clamp<std::size_t>(*handles / 2, budget.group_size, most) : most;
  system.reserve_handles(
      static_cast<int>(DescriptorBudget::kKeptForOthers +
                       std::max(4 * budget.group_size, 2 * budget.most_awaiting_check)));
  return budget;
}

}  // namespace renumbra
