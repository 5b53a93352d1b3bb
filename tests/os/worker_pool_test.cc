#include "os/worker_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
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

// Pieces given ahead are each done once, and the oldest is done by the time it is waited for,
// also by the waiting thread itself where no helper is there to take it.
TEST(WorkAhead, DoesEachPieceOnceAndTheOldestByTheTimeItIsAwaited) {
  for (unsigned helpers : {0u, 1u, 3u, 8u}) {
    WorkAhead ahead(helpers, 16);
    ASSERT_EQ(ahead.helpers(), helpers);
    constexpr std::size_t kPieces = 500;
    constexpr std::size_t kWindow = 16;
    std::vector<std::atomic<int>> done(kPieces);
    std::atomic<bool> wrong_thread{false};
    std::size_t awaited = 0;
    for (std::size_t i = 0; i < kPieces; ++i) {
      ahead.give([&, i](unsigned thread) {
        if (thread > helpers) wrong_thread = true;
        done[i].fetch_add(1);
      });
      for (; i + 1 - awaited >= kWindow; ++awaited) {
        ahead.await_oldest();
        ASSERT_EQ(done[awaited].load(), 1) << helpers << " helpers, piece " << awaited;
      }
    }
    for (; awaited < kPieces; ++awaited) {
      ahead.await_oldest();
      ASSERT_EQ(done[awaited].load(), 1) << helpers << " helpers, piece " << awaited;
    }
    EXPECT_FALSE(wrong_thread) << helpers;
  }
}

// What no one has started when the waiting pieces are dropped is never done; what is under way
// is finished before drop_waiting returns; pieces given afterwards are done as before.
TEST(WorkAhead, DroppedPiecesAreNeverDoneAndThoseUnderWayFinishFirst) {
  WorkAhead ahead(2, 16);
  std::atomic<bool> open{false};
  std::atomic<int> started{0};
  std::atomic<int> finished{0};
  for (int i = 0; i < 10; ++i) {
    ahead.give([&](unsigned) {
      started.fetch_add(1);
      while (!open.load()) std::this_thread::yield();
      finished.fetch_add(1);
    });
  }
  // Both helpers are held inside a piece while the others are dropped.
  while (started.load() < 2) std::this_thread::yield();
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    open = true;
  });
  ahead.drop_waiting();
  opener.join();
  EXPECT_EQ(finished.load(), started.load());
  EXPECT_LT(started.load(), 10);
  int after_drop = finished.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(finished.load(), after_drop) << "a dropped piece was done";
  std::atomic<int> later{0};
  ahead.give([&](unsigned) { later.fetch_add(1); });
  ahead.await_oldest();
  EXPECT_EQ(later.load(), 1);
}

}  // namespace
}  // namespace renumbra
