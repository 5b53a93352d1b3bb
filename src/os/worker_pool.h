#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace renumbra {

// How a list of independent pieces of work is shared: the calling thread does it alone below
// twice `per_helper` pieces, and each further thread, up to `most_threads` in all, is started
// only for `per_helper` more. Threads take `per_take` pieces at a time.
struct WorkSharing {
  std::size_t per_helper;
  unsigned most_threads;
  std::size_t per_take;
};

// Helper threads kept for work that is shared again and again (the swaps of each group), so
// that each sharing costs a wake-up, not the start of a thread. The helpers take no signal: the
// break key still reaches the run's own thread.
class WorkerPool {
 public:
  WorkerPool() = default;
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  ~WorkerPool();

  // Calls `work(i)` once for every i below `count`, on the calling thread and on as many helpers
  // as `sharing` makes worth it, and returns once all are done. `work` must not raise: each
  // piece keeps its own result. Where no helper can be started, the calling thread does the
  // rest.
  void share(std::size_t count, const WorkSharing& sharing,
             const std::function<void(std::size_t)>& work);

 private:
  void add_helpers(std::size_t wanted);
  // Takes the pieces of the sharing under way, a take at a time, and does them, until none is
  // left. REQUIRES: `hold` holds the pool's lock, as it does again on return.
  void take_pieces(std::unique_lock<std::mutex>& hold);
  void serve() noexcept;

  std::mutex mutex_;
  std::condition_variable work_given_;
  std::condition_variable helpers_done_;
  std::vector<std::thread> helpers_;
  // The sharing under way, open to helpers until the calling thread has taken its last piece.
  const std::function<void(std::size_t)>* work_ = nullptr;
  std::size_t count_ = 0;
  std::size_t per_take_ = 1;
  std::size_t next_ = 0;  // the first piece no one has taken yet
  std::uint64_t sharing_number_ = 0;
  bool open_ = false;
  std::size_t seats_ = 0;  // how many more helpers may join it
  std::size_t busy_ = 0;   // helpers working on the sharing under way
  bool ending_ = false;
};

// The same with helpers started for this one sharing and ended after it.
void share_work(std::size_t count, const WorkSharing& sharing,
                const std::function<void(std::size_t)>& work);

}  // namespace renumbra
