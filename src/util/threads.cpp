// The worker pool behind threads::ForBlocks.
//
// One loop at a time: the calling thread writes the loop, hands each thread
// taking part (itself and the workers) a run of consecutive blocks, the same
// run for the same loop size, and waits until every block is done. A thread
// takes the blocks of its own run first and then those left in the others'
// runs, from their ends; so each thread meets the same patterns again in the
// loops that follow (their vectors are still in its cache) while a thread
// held up elsewhere does not hold up the loop. A run is one word (the loop's
// number, its first and its end block): a block is taken by a
// compare-and-swap on it, which fails once the word belongs to another
// loop, so a worker late for a loop never runs a block of the next one with
// the last one's body; the loop's fields are read only after a block of it
// was taken, while the caller still waits for it. Workers spin for a
// millisecond before they sleep, since the loops of a likelihood pass
// follow each other closely, giving up their core between looks after the
// first few.
#include "util/threads.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace threads {
namespace {

// A run of blocks: loop number (24 bits), first block not taken (20 bits),
// end of the run (20 bits). The first is taken from the front by the run's
// own thread, the last from the back by the others.
constexpr int BLOCK_BITS = 20;
constexpr uint64_t BLOCK_MASK = (uint64_t{1} << BLOCK_BITS) - 1;
constexpr int MAX_BLOCKS = static_cast<int>(BLOCK_MASK);
constexpr uint64_t LOOP_MASK = (uint64_t{1} << 24) - 1;

inline uint64_t LoopOf(uint64_t t) { return t >> (2 * BLOCK_BITS); }
inline int FirstOf(uint64_t t) { return static_cast<int>((t >> BLOCK_BITS) & BLOCK_MASK); }
inline int EndOf(uint64_t t) { return static_cast<int>(t & BLOCK_MASK); }
inline uint64_t RunWord(uint64_t loop, int first, int end) {
  return (loop << (2 * BLOCK_BITS)) | (static_cast<uint64_t>(first) << BLOCK_BITS) |
         static_cast<uint64_t>(end);
}

// One run per thread, each on a cache line of its own.
struct alignas(64) Run {
  std::atomic<uint64_t> word{0};
};

struct Pool {
  std::vector<std::thread> workers;
  std::mutex m;
  std::condition_variable wake;
  std::atomic<uint64_t> loopNumber{0};  // the current loop; workers watch it
  std::vector<Run> runs = std::vector<Run>(1);
  std::atomic<int> done{0};      // blocks of the current loop finished
  std::atomic<int> sleepers{0};  // workers asleep or about to be
  std::atomic<bool> stop{false};
  // The current loop, written by the caller before it publishes its number.
  const std::function<void(int, int)>* body = nullptr;
  int n0 = 0, n1 = 0, block = 1;
  int count = 1;
};

Pool pool;
thread_local bool insideLoop = false;

inline void Pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Waits until done() holds, spinning: a short while on the processor
// alone, then giving it up between looks (std::this_thread::yield), so that
// on a machine with more threads ready than cores the thread that holds
// the work gets a core. With a bound (microseconds, > 0) it gives up after
// that long; returns done().
template <class F>
bool SpinUntil(F done, long bound) {
  for (int i = 0; i < 256; i++) {
    if (done()) return true;
    Pause();
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(bound);
  for (;;) {
    for (int i = 0; i < 16; i++) {
      if (done()) return true;
      Pause();
    }
    std::this_thread::yield();
    if (bound > 0 && std::chrono::steady_clock::now() > end) return done();
  }
}

// How long a worker looks for the next loop before it sleeps: longer than
// the gap between the loops of a likelihood pass or of one branch's steps.
constexpr long SPIN_MICROSECONDS = 1000;

// Takes a block of loop `loop` from run q: the first one (own run) or the
// last one (another's). Returns the block, or -1 when the run is empty or
// belongs to another loop.
int TakeBlock(int q, uint64_t loop, bool own) {
  std::atomic<uint64_t>& w = pool.runs[static_cast<size_t>(q)].word;
  uint64_t t = w.load(std::memory_order_acquire);
  for (;;) {
    if (LoopOf(t) != loop) return -1;
    const int first = FirstOf(t), end = EndOf(t);
    if (first >= end) return -1;
    const uint64_t next = own ? RunWord(loop, first + 1, end) : RunWord(loop, first, end - 1);
    if (w.compare_exchange_weak(t, next, std::memory_order_acq_rel, std::memory_order_acquire))
      return own ? first : end - 1;
  }
}

void RunBlock(int b) {
  const int b0 = pool.n0 + b * pool.block, b1 = std::min(pool.n1, b0 + pool.block);
  (*pool.body)(b0, b1);
  pool.done.fetch_add(1, std::memory_order_acq_rel);
}

// Thread `self` runs the blocks of its own run of loop `loop`, then those
// left in the other runs, until none is left or the loop has moved on.
void RunBlocks(int self, uint64_t loop) {
  insideLoop = true;
  const int n = static_cast<int>(pool.runs.size());
  for (int b; (b = TakeBlock(self, loop, true)) >= 0;) RunBlock(b);
  for (int k = 1; k < n; k++) {
    const int q = (self + k) % n;
    for (int b; (b = TakeBlock(q, loop, false)) >= 0;) RunBlock(b);
  }
  insideLoop = false;
}

// seen: the loop number when the worker was made, so that a loop started
// before the worker ran is not missed.
void Worker(int self, uint64_t seen) {
  for (;;) {
    uint64_t loop = seen;
    SpinUntil(
        [&] {
          loop = pool.loopNumber.load(std::memory_order_acquire);
          return loop != seen || pool.stop.load(std::memory_order_relaxed);
        },
        SPIN_MICROSECONDS);
    if (loop == seen && !pool.stop.load(std::memory_order_relaxed)) {
      std::unique_lock<std::mutex> lk(pool.m);
      pool.sleepers.fetch_add(1, std::memory_order_seq_cst);
      pool.wake.wait(lk, [&] {
        return pool.loopNumber.load(std::memory_order_seq_cst) != seen ||
               pool.stop.load(std::memory_order_relaxed);
      });
      pool.sleepers.fetch_sub(1, std::memory_order_relaxed);
      loop = pool.loopNumber.load(std::memory_order_acquire);
    }
    if (pool.stop.load(std::memory_order_relaxed)) return;
    seen = loop;
    RunBlocks(self, loop);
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
  pool.runs = std::vector<Run>(static_cast<size_t>(n));
  const uint64_t now = pool.loopNumber.load(std::memory_order_relaxed);
  for (int i = 1; i < n; i++) pool.workers.emplace_back(Worker, i, now);
}

int Count() { return pool.count; }

int Processors() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int>(std::min<unsigned>(n, MAX_THREADS));
}

int ParseCount(const char* v) {
  if (v == nullptr) return 0;
  if (std::strcmp(v, "auto") == 0) return Processors();
  char* end = nullptr;
  const long n = std::strtol(v, &end, 10);
  // Blanks around the number, as around any number of the control file.
  while (end != v && std::isspace(static_cast<unsigned char>(*end))) end++;
  if (end == v || *end != '\0' || n < 1 || n > MAX_THREADS) return 0;
  return static_cast<int>(n);
}

int FromEnvironment(bool* bad) {
  const char* v = std::getenv("TAVORN_THREADS");
  const int n = v == nullptr || *v == '\0' ? 0 : ParseCount(v);
  *bad = v != nullptr && *v != '\0' && n == 0;
  return n;
}

bool InsideLoop() { return insideLoop; }

int TestBlock() {
  static const int k = [] {
    const char* v = std::getenv("TAVORN_TEST_BLOCK");
    const long n = v ? std::strtol(v, nullptr, 10) : 0;
    return n > 0 && n < 1000000 ? static_cast<int>(n) : 0;
  }();
  return k;
}

void ForBlocks(int n0, int n1, int block, const std::function<void(int, int)>& body) {
  if (n1 <= n0) return;
  block = std::max(block, 1);
  long nblock = (static_cast<long>(n1) - n0 + block - 1) / block;
  if (nblock > MAX_BLOCKS) {
    // Longer blocks, cut at fixed places all the same.
    block = static_cast<int>((static_cast<long>(n1) - n0 + MAX_BLOCKS - 1) / MAX_BLOCKS);
    nblock = (static_cast<long>(n1) - n0 + block - 1) / block;
  }
  if (pool.count <= 1 || nblock < 2 || insideLoop) {
    for (int b0 = n0; b0 < n1; b0 += block) body(b0, std::min(n1, b0 + block));
    return;
  }
  pool.body = &body;
  pool.n0 = n0;
  pool.n1 = n1;
  pool.block = block;
  pool.done.store(0, std::memory_order_relaxed);
  // Thread i's run: blocks [i nblock / count, (i + 1) nblock / count).
  const uint64_t loop = (pool.loopNumber.load(std::memory_order_relaxed) + 1) & LOOP_MASK;
  const int nrun = pool.count;
  for (int i = 0; i < nrun; i++) {
    const int first = static_cast<int>(nblock * i / nrun),
              end = static_cast<int>(nblock * (i + 1) / nrun);
    pool.runs[static_cast<size_t>(i)].word.store(RunWord(loop, first, end),
                                                 std::memory_order_relaxed);
  }
  pool.loopNumber.store(loop, std::memory_order_seq_cst);
  if (pool.sleepers.load(std::memory_order_seq_cst) > 0) {
    std::lock_guard<std::mutex> g(pool.m);
    pool.wake.notify_all();
  }
  RunBlocks(0, loop);
  // Blocks still running on the workers.
  SpinUntil([&] { return pool.done.load(std::memory_order_acquire) >= nblock; }, 0);
}

}  // namespace threads
