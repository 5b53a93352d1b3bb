#include "os/worker_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace renumbra {
namespace {

// One pool shares list after list, large and small: every piece is done exactly once, each
// sharing is over when it returns, and no more threads take part than the sharing allows.
TEST(WorkerPool, DoesEveryPieceOnceInSharingAfterSharing) {
  WorkerPool pool;
  constexpr WorkSharing kSharing{16, 4, 3};
  for (std::size_t count : {1000u, 5u, 0u, 31u, 32u, 777u, 64u}) {
    std::vector<std::atomic<int>> done(count);
    std::mutex held;
    std::set<std::thread::id> threads;
    pool.share(count, kSharing, [&](std::size_t i) {
      done[i].fetch_add(1);
      std::lock_guard<std::mutex> hold(held);
      threads.insert(std::this_thread::get_id());
    });
    for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(done[i].load(), 1) << count << " at " << i;
    // Below two helpers' worth the calling thread works alone; above, one thread for every 16.
    std::size_t allowed =
        count < 32 ? std::min<std::size_t>(count, 1) : std::min<std::size_t>(4, count / 16);
    EXPECT_LE(threads.size(), allowed) << count;
  }
  std::vector<std::atomic<int>> done(100000);
  share_work(done.size(), kSharing, [&](std::size_t i) { done[i].fetch_add(1); });
  for (const std::atomic<int>& piece : done) ASSERT_EQ(piece.load(), 1);
}

}  // namespace
}  // namespace renumbra
