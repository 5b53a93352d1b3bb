#include "os/worker_pool.h"

#include <algorithm>
#include <exception>

#include "os/break_key.h"

namespace renumbra {

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    ending_ = true;
  }
  work_given_.notify_all();
  for (std::thread& helper : helpers_) helper.join();
}

void WorkerPool::add_helpers(std::size_t wanted) {
  if (helpers_.size() >= wanted) return;
  helpers_.reserve(wanted);  // so that adding a started helper cannot fail
  start_without_signals([&] {
    try {
      while (helpers_.size() < wanted) helpers_.emplace_back([this] { serve(); });
    } catch (const std::exception&) {
      // No thread, or no memory for one, to be had: the helpers started so far and the calling
      // thread do the work.
    }
  });
}

void WorkerPool::share(std::size_t count, const WorkSharing& sharing,
                       const std::function<void(std::size_t)>& work) {
  unsigned processors = std::max(1u, std::thread::hardware_concurrency());
  std::size_t wanted = std::min<std::size_t>(std::min(processors, sharing.most_threads),
                                             count / std::max<std::size_t>(sharing.per_helper, 1));
  std::size_t per_take = std::max<std::size_t>(sharing.per_take, 1);
  if (wanted < 2) {
    for (std::size_t i = 0; i < count; ++i) work(i);
    return;
  }
  add_helpers(wanted - 1);
  std::unique_lock<std::mutex> hold(mutex_);
  work_ = &work;
  count_ = count;
  per_take_ = per_take;
  next_ = 0;
  ++sharing_number_;
  open_ = true;
  seats_ = wanted - 1;
  hold.unlock();
  work_given_.notify_all();
  hold.lock();
  take_pieces(hold);
  // Every piece is taken: helpers that come now find the sharing closed.
  open_ = false;
  helpers_done_.wait(hold, [this] { return busy_ == 0; });
  work_ = nullptr;
}

void WorkerPool::take_pieces(std::unique_lock<std::mutex>& hold) {
  for (;;) {
    std::size_t first = next_;
    if (first >= count_) return;
    std::size_t last = std::min(count_, first + per_take_);
    next_ = last;
    const std::function<void(std::size_t)>& work = *work_;
    hold.unlock();
    for (std::size_t i = first; i < last; ++i) work(i);
    hold.lock();
  }
}

void WorkerPool::serve() noexcept {
  std::unique_lock<std::mutex> hold(mutex_);
  std::uint64_t served = 0;
  for (;;) {
    work_given_.wait(hold,
                     [&] { return ending_ || (open_ && seats_ > 0 && sharing_number_ != served); });
    if (ending_) return;
    served = sharing_number_;
    --seats_;
    ++busy_;
    take_pieces(hold);
    if (--busy_ == 0) helpers_done_.notify_one();
  }
}

void share_work(std::size_t count, const WorkSharing& sharing,
                const std::function<void(std::size_t)>& work) {
  WorkerPool pool;
  pool.share(count, sharing, work);
}

}  // namespace renumbra
