#include "os/worker_pool.h"

#include <algorithm>
#include <exception>

#include "os/break_key.h"

namespace renumbra {

namespace {

// Starts threads running `serve(number)` until `threads` holds `wanted`, each numbered by its
// place there; none take signals. Where no more thread, or no memory for one, is to be had,
// those started so far are all there is.
template <typename Serve>
void start_threads(std::vector<std::thread>& threads, std::size_t wanted, Serve serve) {
  threads.reserve(wanted);  // so that adding a started thread cannot fail
  start_without_signals([&] {
    try {
      while (threads.size() < wanted) {
        unsigned number = static_cast<unsigned>(threads.size());
        threads.emplace_back([serve, number] { serve(number); });
      }
    } catch (const std::exception&) {
      // The helpers started, and the calling thread, do the work.
    }
  });
}

}  // namespace

unsigned processor_count() { return std::max(1u, std::thread::hardware_concurrency()); }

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
  start_threads(helpers_, wanted, [this](unsigned) { serve(); });
}

void WorkerPool::share(std::size_t count, const WorkSharing& sharing,
                       const std::function<void(std::size_t)>& work) {
  std::size_t wanted = std::min<std::size_t>(std::min(processor_count(), sharing.most_threads),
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

WorkAhead::WorkAhead(unsigned most_helpers, std::size_t most_outstanding)
    : slots_(std::max<std::size_t>(most_outstanding, 1)) {
  start_threads(helpers_, most_helpers, [this](unsigned number) { serve(number); });
}

WorkAhead::~WorkAhead() {
  drop_waiting();
  {
    std::lock_guard<std::mutex> hold(sleep_mutex_);
    ending_ = true;
  }
  given_.notify_all();
  for (std::thread& helper : helpers_) helper.join();
}

void WorkAhead::give(std::function<void(unsigned)> work) {
  std::uint64_t piece = given_count_.load() + 1;
  slot(piece).work = std::move(work);
  given_count_.store(piece);
  // Helpers at work take the next piece themselves; a sleeping one is woken once a few wait.
  if (sleeping_.load() > 0 && piece - started_.load() >= kPiecesPerWake) {
    std::lock_guard<std::mutex> hold(sleep_mutex_);
    given_.notify_one();
  }
}

bool WorkAhead::claim(std::uint64_t piece) {
  std::uint64_t last = piece - 1;
  return started_.compare_exchange_strong(last, piece);
}

void WorkAhead::run(std::uint64_t piece, unsigned number) noexcept {
  Slot& s = slot(piece);
  std::function<void(unsigned)> work = std::move(s.work);
  s.work = nullptr;
  work(number);
  s.done.store(piece);
  // Only the piece waited for wakes the waiting thread: the others would wake it for nothing.
  if (awaiting_.load() == piece) {
    std::lock_guard<std::mutex> hold(sleep_mutex_);
    done_.notify_all();
  }
}

void WorkAhead::wait_done(std::uint64_t piece) noexcept {
  Slot& s = slot(piece);
  if (s.done.load() == piece) return;
  std::unique_lock<std::mutex> hold(sleep_mutex_);
  awaiting_ = piece;
  done_.wait(hold, [&] { return s.done.load() == piece; });
  awaiting_ = 0;
}

void WorkAhead::await_oldest() {
  std::uint64_t piece = ++awaited_;
  if (slot(piece).done.load() == piece) return;
  if (claim(piece)) {
    run(piece, helpers());
    return;
  }
  wait_done(piece);
}

void WorkAhead::drop_waiting() noexcept {
  std::uint64_t given = given_count_.load();
  // Every piece not started yet is taken here, so that no helper starts it.
  std::uint64_t started = started_.exchange(given);
  for (std::uint64_t piece = started + 1; piece <= given; ++piece) {
    slot(piece).work = nullptr;
    slot(piece).done.store(piece);
  }
  for (std::uint64_t piece = awaited_ + 1; piece <= started; ++piece) wait_done(piece);
  awaited_ = given;
}

void WorkAhead::serve(unsigned number) noexcept {
  for (;;) {
    std::uint64_t started = started_.load();
    if (started < given_count_.load()) {
      if (claim(started + 1)) run(started + 1, number);
      continue;
    }
    std::unique_lock<std::mutex> hold(sleep_mutex_);
    ++sleeping_;
    given_.wait(hold, [&] { return ending_ || started_.load() < given_count_.load(); });
    --sleeping_;
    if (ending_) return;
  }
}

void share_work(std::size_t count, const WorkSharing& sharing,
                const std::function<void(std::size_t)>& work) {
  WorkerPool pool;
  pool.share(count, sharing, work);
}

}  // namespace renumbra
