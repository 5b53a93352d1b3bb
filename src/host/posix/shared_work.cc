#include "host/posix/shared_work.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>
#include <vector>

#include "host/posix/break_key.h"

namespace renumbra {

namespace {

void take_shares(std::atomic<std::size_t>& next, std::size_t count, std::size_t per_take,
                 const std::function<void(std::size_t)>& work) {
  for (;;) {
    std::size_t first = next.fetch_add(per_take);
    if (first >= count) return;
    std::size_t last = std::min(first + per_take, count);
    for (std::size_t i = first; i < last; ++i) work(i);
  }
}

}  // namespace

void share_work(std::size_t count, const WorkSharing& sharing,
                const std::function<void(std::size_t)>& work) {
  unsigned processors = std::max(1u, std::thread::hardware_concurrency());
  std::size_t wanted = std::min<std::size_t>(std::min(processors, sharing.most_threads),
                                             count / std::max<std::size_t>(sharing.per_helper, 1));
  std::size_t per_take = std::max<std::size_t>(sharing.per_take, 1);
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> helpers;
  if (wanted >= 2) {
    helpers.reserve(wanted - 1);  // so that adding a started helper cannot fail
    start_without_signals([&] {
      try {
        while (helpers.size() + 1 < wanted) {
          helpers.emplace_back([&] { take_shares(next, count, per_take, work); });
        }
      } catch (const std::exception&) {
        // No thread, or no memory for one, to be had: the calling thread does what the helpers
        // started so far leave.
      }
    });
  }
  take_shares(next, count, per_take, work);
  for (std::thread& helper : helpers) helper.join();
}

}  // namespace renumbra
