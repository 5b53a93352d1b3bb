#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace renumbra {

// The processors of the machine, at least one.
unsigned processor_count();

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

// Pieces of work done ahead of the thread that gives them, by helpers of its own, each piece
// once, started in the order given. The giving thread waits for them in that order, so what it
// does with their results keeps that order, while the helpers work on the next ones; the oldest
// piece that no helper has started yet when it is waited for is done by the waiting thread
// itself. A sleeping helper is woken for a few pieces at once, not for each, and a piece costs
// no lock while no one sleeps: pieces of a few microseconds each would otherwise spend more time
// taking turns, or spinning, than working. One thread gives and waits. The helpers take no
// signal.
class WorkAhead {
 public:
  // Starts up to `most_helpers` helpers (fewer, or none, where no more can be started), for up
  // to `most_outstanding` pieces given and not yet waited for at a time.
  WorkAhead(unsigned most_helpers, std::size_t most_outstanding);
  WorkAhead(const WorkAhead&) = delete;
  WorkAhead& operator=(const WorkAhead&) = delete;
  // Drops the pieces no one has started, and waits for those under way.
  ~WorkAhead();

  // The helpers started. A piece is called with the number of the thread that does it: below
  // helpers() for a helper, helpers() for the thread that waits for it.
  unsigned helpers() const { return static_cast<unsigned>(helpers_.size()); }
  // Queues `work`; returns at once. `work` must not raise. REQUIRES: fewer than
  // most_outstanding pieces given and not yet waited for.
  void give(std::function<void(unsigned)> work);
  // Returns once the oldest piece given and not yet waited for is done, doing it here when no
  // helper has started it. REQUIRES: there is one.
  void await_oldest();
  // Drops the pieces no one has started and waits until those under way are done: none is
  // waited for from then on.
  void drop_waiting() noexcept;

 private:
  // Pieces waiting before a sleeping helper is woken.
  static constexpr std::uint64_t kPiecesPerWake = 4;

  struct Slot {
    std::function<void(unsigned)> work;
    std::atomic<std::uint64_t> done{0};  // the last piece of this slot that is done or dropped
  };
  // Piece `piece` (numbered from 1 in the order given) lies in this slot.
  Slot& slot(std::uint64_t piece) { return slots_[piece % slots_.size()]; }
  // Takes the piece after the last one started, when it is `piece`: false when another took it.
  bool claim(std::uint64_t piece);
  void run(std::uint64_t piece, unsigned number) noexcept;
  void wait_done(std::uint64_t piece) noexcept;
  void serve(unsigned number) noexcept;

  std::vector<Slot> slots_;
  std::vector<std::thread> helpers_;
  std::atomic<std::uint64_t> given_count_{0};  // pieces given so far
  std::atomic<std::uint64_t> started_{0};      // of those, started or dropped, in order
  std::uint64_t awaited_ = 0;                  // of those, waited for (the giving thread's own)
  // Sleeping, helpers and the waiting thread: each says so before it looks once more whether
  // to sleep, under the lock, and whoever would wake it looks at that after its own change.
  std::mutex sleep_mutex_;
  std::condition_variable given_;
  std::condition_variable done_;
  std::atomic<unsigned> sleeping_{0};  // helpers asleep, or about to sleep
  // The piece the waiting thread sleeps for, or is about to; 0 for none.
  std::atomic<std::uint64_t> awaiting_{0};
  std::atomic<bool> ending_{false};
};

// The same with helpers started for this one sharing and ended after it.
void share_work(std::size_t count, const WorkSharing& sharing,
                const std::function<void(std::size_t)>& work);

}  // namespace renumbra
