#pragma once

#include <cstddef>
#include <functional>

namespace renumbra {

// How a list of independent pieces of work is shared: the calling thread does it alone below
// twice `per_helper` pieces, and each further thread, up to `most_threads` in all, is started
// only for `per_helper` more. Threads take `per_take` pieces at a time.
struct WorkSharing {
  std::size_t per_helper;
  unsigned most_threads;
  std::size_t per_take;
};

// Calls `work(i)` once for every i below `count`, on the calling thread and on helpers that take
// no signal (the break key still reaches the run's own thread), and returns once all are done.
// `work` must not raise: each piece keeps its own result. Where no helper can be started, the
// calling thread does the rest.
void share_work(std::size_t count, const WorkSharing& sharing,
                const std::function<void(std::size_t)>& work);

}  // namespace renumbra
