// A small pool of worker threads for the loops over site patterns.
//
// Work is cut into blocks at fixed places, n0, n0 + block, n0 + 2 block, ...,
// whatever the number of threads, and each block is done by exactly one
// thread. A loop whose blocks write only to places of their own (the values
// of their patterns) therefore gives the same bits with any thread count;
// sums over patterns are taken in an order fixed by the patterns alone (see
// PatternTotals in likelihood/conditional.h), never in the order the blocks
// happen to finish. Each thread takes the blocks of a run of its own first
// (the same run for the same loop size), then what the others left.
//
// With one thread (the default) every block runs on the calling thread, in
// order, and no worker is started.
#pragma once
#include <functional>

namespace threads {

// Sets the number of threads taking part in a loop (the calling thread
// included); n < 1 counts as 1. Workers are started or stopped here, never
// inside a loop.
void SetCount(int n);
int Count();

// The thread count asked for in the environment variable TAVORN_THREADS:
// a whole number from 1 to MAX_THREADS, or "auto" (the processors of the
// machine); 0 when the variable is not set. Sets *bad when it is set to
// anything else.
constexpr int MAX_THREADS = 256;
int FromEnvironment(bool* bad);
// A thread count as written by a user: a whole number from 1 to
// MAX_THREADS, or "auto" (the processors); 0 when it is neither.
int ParseCount(const char* v);
// The processors of the machine (at least 1).
int Processors();

// Calls body(b0, b1) for the blocks [b0, b1) of [n0, n1), at most `block`
// long (block >= 1). With more than one thread and at least two blocks the
// blocks are shared among the threads, in no particular order; body must
// then touch only data of its own block and must not call ForBlocks itself
// (a nested call runs its blocks on the calling thread, in order). Returns
// when every block is done.
void ForBlocks(int n0, int n1, int block, const std::function<void(int, int)>& body);

// The tests' way to cut even a small loop into many blocks: the value k of
// the environment variable TAVORN_TEST_BLOCK (blocks of k items, no lower
// limit on the work); 0 when it is not set.
int TestBlock();

// Whether the calling thread is inside a loop of ForBlocks (then nested
// calls run serially).
bool InsideLoop();

}  // namespace threads
