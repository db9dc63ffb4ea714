// The worker pool: every block once, at the same places for every thread
// count, nested loops serial, and the thread count from the environment.
#include "util/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <vector>

namespace {

struct RestoreCount {
  ~RestoreCount() { threads::SetCount(1); }
};

TEST(Threads, EveryBlockOnceAtFixedPlaces) {
  RestoreCount restore;
  for (int n : {1, 2, 3, 8}) {
    threads::SetCount(n);
    EXPECT_EQ(threads::Count(), n);
    for (int rep = 0; rep < 50; rep++) {
      // 1003 items from 5 in blocks of 64: starts at 5, 69, ... and a short last block.
      std::vector<int> hits(1010, 0), start(1010, 0);
      threads::ForBlocks(5, 1008, 64, [&](int b0, int b1) {
        start[b0] = b1 - b0;
        for (int i = b0; i < b1; i++) hits[i]++;
      });
      for (int i = 0; i < 1010; i++) ASSERT_EQ(hits[i], i >= 5 && i < 1008 ? 1 : 0) << i;
      for (int b0 = 5; b0 < 1008; b0 += 64) ASSERT_EQ(start[b0], b0 + 64 <= 1008 ? 64 : 1008 - b0);
    }
  }
}

// Each thread has a run of blocks of its own, and the others take what is
// left of it when it is held up: block 0 (the first of the calling
// thread's run) waits until the rest of its run is done, which only the
// other threads can do (bounded: 20 s).
TEST(Threads, BlocksOfAHeldUpThreadAreTakenByTheOthers) {
  RestoreCount restore;
  threads::SetCount(4);
  std::vector<std::atomic<int>> hits(40);
  std::atomic<bool> timedOut{false};
  threads::ForBlocks(0, 40, 1, [&](int b0, int) {
    if (b0 == 0) {
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      auto restDone = [&] {
        for (int b = 1; b < 10; b++)
          if (hits[b].load() == 0) return false;
        return true;
      };
      while (!restDone())
        if (std::chrono::steady_clock::now() > end) {
          timedOut = true;
          break;
        }
    }
    hits[b0]++;
  });
  EXPECT_FALSE(timedOut.load());
  for (int b = 0; b < 40; b++) EXPECT_EQ(hits[b].load(), 1) << b;
}

TEST(Threads, NestedLoopsRunOnTheirThread) {
  RestoreCount restore;
  threads::SetCount(4);
  std::atomic<int> inner{0}, outerInside{0};
  threads::ForBlocks(0, 8, 1, [&](int, int) {
    if (threads::InsideLoop()) outerInside++;
    threads::ForBlocks(0, 10, 1, [&](int, int) { inner++; });
  });
  EXPECT_EQ(inner.load(), 80);
  EXPECT_EQ(outerInside.load(), 8);
  EXPECT_FALSE(threads::InsideLoop());
}

TEST(Threads, EmptyAndSingleBlockLoops) {
  RestoreCount restore;
  threads::SetCount(3);
  std::atomic<int> calls{0};
  threads::ForBlocks(7, 7, 4, [&](int, int) { calls++; });
  threads::ForBlocks(9, 3, 4, [&](int, int) { calls++; });
  EXPECT_EQ(calls.load(), 0);
  threads::ForBlocks(0, 3, 0, [&](int b0, int b1) { calls += b1 - b0; });  // block < 1 counts as 1
  EXPECT_EQ(calls.load(), 3);
}

TEST(Threads, CountFromTheEnvironment) {
  struct Case {
    const char* value;
    int count;
    bool bad;
  };
  const Case cases[] = {{"4", 4, false}, {"1", 1, false}, {"0", 0, true},   {"-2", 0, true},
                        {"x", 0, true},  {"3x", 0, true}, {"257", 0, true}, {"", 0, false}};
  for (const Case& c : cases) {
    setenv("TAVORN_THREADS", c.value, 1);
    bool bad = false;
    EXPECT_EQ(threads::FromEnvironment(&bad), c.count) << c.value;
    EXPECT_EQ(bad, c.bad) << c.value;
  }
  setenv("TAVORN_THREADS", "auto", 1);
  bool bad = true;
  EXPECT_EQ(threads::FromEnvironment(&bad), threads::Processors());
  EXPECT_FALSE(bad);
  unsetenv("TAVORN_THREADS");
  EXPECT_EQ(threads::FromEnvironment(&bad), 0);
}

}  // namespace
