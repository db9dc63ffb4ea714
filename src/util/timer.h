// Wall-clock timing in whole seconds and the shared uniform random numbers.
#pragma once
#include <cstdint>

// Start of the run in calendar seconds; written by StartTimer.
struct TimerState {
  int64_t start = 0;
};
extern TimerState timer;

void StartTimer();
// Writes the time since StartTimer ("%2d:%02d", or "%d:%02d:%02d" past an
// hour) into buf (at least 32 bytes) and returns buf.
char* ElapsedTime(char* buf);
// The same for a given number of seconds (used by ElapsedTime).
char* FormatSeconds(char* buf, int64_t seconds);
// Current calendar time in seconds.
int64_t NowSeconds();

// The one generator of the run: a linear congruential stream on w. z is kept
// as part of the state for the seeds' sake. Seeded once by the driver; every
// draw of every analysis comes from here, in call order.
struct RandomState {
  uint32_t w = 123456757u;
  uint32_t z = 137u;
};
extern RandomState rng;

void SeedRandom(uint32_t seed);
// The seed of data set idata (0-based) of a run seeded with seed, for runs
// whose data sets each draw from a stream of their own: the first data set
// takes the run's seed itself, every later one the seed with the bits of a
// hash of its number flipped. A data set's draws then depend only on the
// run's seed and its number, not on the data sets fitted before it.
uint32_t DataSetSeed(uint32_t seed, int idata);
// Next uniform number in [0, 1).
double RandomUniform();
