// The worker pool behind threads::ForBlocks.
//
// One loop at a time: the calling thread publishes the loop, wakes the
// workers, takes blocks itself from a shared counter and waits until every
// block is done. Workers spin briefly before they sleep, since the loops of
// a likelihood pass follow each other closely.
#include "util/threads.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace threads {
namespace {

// One loop: what its blocks run and which block comes next.
struct Loop {
  const std::function<void(int, int)>* body = nullptr;
  int n0 = 0, n1 = 0, block = 1, nblock = 0;
};

struct Pool {
  std::vector<std::thread> workers;
  std::mutex m;
  std::condition_variable wake, finished, idle;
  std::atomic<unsigned long> generation{0};  // bumped for every loop
  std::atomic<bool> stop{false};
  Loop loop;                  // written under m while no worker is active
  std::atomic<int> next{0};   // next block of the loop to take
  std::atomic<int> done{0};   // blocks of the loop finished
  int active = 0;             // workers holding a copy of the loop (under m)
  int count = 1;
};

Pool pool;
thread_local bool insideLoop = false;

inline void Pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Takes and runs blocks of loop l until none is left.
void RunBlocks(const Loop& l) {
  insideLoop = true;
  for (;;) {
    const int b = pool.next.fetch_add(1, std::memory_order_relaxed);
    if (b >= l.nblock) break;
    const int b0 = l.n0 + b * l.block, b1 = std::min(l.n1, b0 + l.block);
    (*l.body)(b0, b1);
    if (pool.done.fetch_add(1, std::memory_order_acq_rel) + 1 == l.nblock) {
      std::lock_guard<std::mutex> g(pool.m);
      pool.finished.notify_all();
    }
  }
  insideLoop = false;
}

void Worker() {
  unsigned long seen = pool.generation.load(std::memory_order_acquire);
  for (;;) {
    // Spin a while for the next loop, then sleep.
    bool fresh = false;
    for (int spin = 0; spin < 20000 && !fresh; spin++) {
      fresh = pool.generation.load(std::memory_order_acquire) != seen ||
              pool.stop.load(std::memory_order_relaxed);
      if (!fresh) Pause();
    }
    Loop l;
    {
      std::unique_lock<std::mutex> lk(pool.m);
      pool.wake.wait(lk, [&] {
        return pool.generation.load(std::memory_order_relaxed) != seen ||
               pool.stop.load(std::memory_order_relaxed);
      });
      if (pool.stop.load(std::memory_order_relaxed)) return;
      seen = pool.generation.load(std::memory_order_relaxed);
      l = pool.loop;
      pool.active++;
    }
    RunBlocks(l);
    std::lock_guard<std::mutex> g(pool.m);
    if (--pool.active == 0) pool.idle.notify_all();
  }
}

void StopWorkers() {
  {
    std::lock_guard<std::mutex> g(pool.m);
    pool.stop = true;
  }
  pool.wake.notify_all();
  for (std::thread& t : pool.workers) t.join();
  pool.workers.clear();
  pool.stop = false;
}

struct Shutdown {
  ~Shutdown() { StopWorkers(); }
};
Shutdown shutdown;

}  // namespace

void SetCount(int n) {
  n = std::clamp(n, 1, MAX_THREADS);
  if (n == pool.count) return;
  StopWorkers();
  pool.count = n;
  for (int i = 1; i < n; i++) pool.workers.emplace_back(Worker);
}

int Count() { return pool.count; }

int Processors() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int>(std::min<unsigned>(n, MAX_THREADS));
}

int FromEnvironment(bool* bad) {
  *bad = false;
  const char* v = std::getenv("TAVORN_THREADS");
  if (v == nullptr || *v == '\0') return 0;
  if (std::strcmp(v, "auto") == 0) return Processors();
  char* end = nullptr;
  const long n = std::strtol(v, &end, 10);
  if (end == v || *end != '\0' || n < 1 || n > MAX_THREADS) {
    *bad = true;
    return 0;
  }
  return static_cast<int>(n);
}

bool InsideLoop() { return insideLoop; }

void ForBlocks(int n0, int n1, int block, const std::function<void(int, int)>& body) {
  if (n1 <= n0) return;
  block = std::max(block, 1);
  const long nblock = (static_cast<long>(n1) - n0 + block - 1) / block;
  if (pool.count <= 1 || nblock < 2 || insideLoop) {
    for (int b0 = n0; b0 < n1; b0 += block) body(b0, std::min(n1, b0 + block));
    return;
  }
  Loop l;
  l.body = &body;
  l.n0 = n0;
  l.n1 = n1;
  l.block = block;
  l.nblock = static_cast<int>(nblock);
  {
    // A worker late for the last loop may still hold its copy: let it go
    // before the counters start again.
    std::unique_lock<std::mutex> lk(pool.m);
    pool.idle.wait(lk, [] { return pool.active == 0; });
    pool.loop = l;
    pool.next.store(0, std::memory_order_relaxed);
    pool.done.store(0, std::memory_order_relaxed);
    pool.generation.fetch_add(1, std::memory_order_release);
  }
  pool.wake.notify_all();
  RunBlocks(l);
  // Wait for blocks still running on the workers.
  for (int spin = 0; spin < 200000; spin++) {
    if (pool.done.load(std::memory_order_acquire) == l.nblock) return;
    Pause();
  }
  std::unique_lock<std::mutex> lk(pool.m);
  pool.finished.wait(lk, [&] { return pool.done.load(std::memory_order_acquire) == l.nblock; });
}

}  // namespace threads
