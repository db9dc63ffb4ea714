/*
 * Keeps the run's start time and its random stream in two globals. Elapsed times are differences
 * from timer.start, so StartTimer has to run first.
 */
#include "util/timer.h"

#include <cstdio>
#include <ctime>

TimerState timer;
RandomState rng;

int64_t NowSeconds() { return static_cast<int64_t>(time(nullptr)); }

void StartTimer() { timer.start = NowSeconds(); }

char* FormatSeconds(char* buf, int64_t s) {
  // 3725 seconds give h = 1, m = 2, r = 5, written "1:02:05".
  int64_t h = s / 3600, m = (s % 3600) / 60, r = s - 60 * (s / 60);
  if (h > 0) {
    snprintf(buf, 32, "%d:%02d:%02d", static_cast<int>(h), static_cast<int>(m),
             static_cast<int>(r));
  } else {
    snprintf(buf, 32, "%2d:%02d", static_cast<int>(m), static_cast<int>(r));
  }
  return buf;
}

char* ElapsedTime(char* buf) { return FormatSeconds(buf, NowSeconds() - timer.start); }

void SeedRandom(uint32_t seed) {
  rng.z = 170u * (seed % 178u) + 137u;
  rng.w = seed * 127773u;
}

uint32_t DataSetSeed(uint32_t seed, int idata) {
  // The finaliser of MurmurHash3: 0 stays 0, neighbouring numbers end far apart.
  uint32_t h = static_cast<uint32_t>(idata);
  h ^= h >> 16;
  h *= 0x85ebca6bu;
  h ^= h >> 13;
  h *= 0xc2b2ae35u;
  h ^= h >> 16;
  return seed ^ h;
}

// Unsigned arithmetic wraps modulo 2^32, which is the generator's modulus; the largest w,
// 4294967295, still divides to less than 1.
double RandomUniform() {
  rng.w = 69069u * rng.w + 1u;
  return rng.w / 4294967296.0;
}
