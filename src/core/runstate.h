// What the run decides as it goes, apart from the settings in `com`: the
// switches a step sets for the steps it calls, which were once options
// flipped and restored. One record, `run`, reset with the settings
// (ResetSettings).
#pragma once
#include "core/com.h"

struct RunState {
  // Set by the branch rounds of minB and minB2 while the branch lengths live
  // in the nodes alone: the parameter vector the likelihood functions are
  // given then starts at the substitution parameters (no time parameters),
  // and SetPar leaves the lengths of the nodes as they are. Read through
  // TimesInX and LengthsFromX.
  bool lengthsInNodes = false;
  // The iteration method in force when the run sets one of its own (-1: the
  // option method): 0 under a clock with fixed branch lengths, 1 for the
  // branch fits of the loci in rate smoothing. Written by SetupClock and the
  // smoothing; read through FitMethod.
  int method = -1;
};
extern RunState run;

// Time (branch-length) parameters at the head of the parameter vector the
// likelihood functions read: com.ntime, or 0 during the branch rounds.
inline int TimesInX() { return run.lengthsInNodes ? 0 : com.ntime; }

// Whether SetPar takes the branch lengths (or times) from x: fix_blength
// below 2, and not during the branch rounds.
inline bool LengthsFromX() { return !run.lengthsInNodes && com.fix_blength < 2; }

// fix_blength as the likelihood code sees it: 2 (lengths held) during the
// branch rounds.
inline int FixedLengths() { return run.lengthsInNodes ? 2 : com.fix_blength; }

// The iteration method of the fits: the option method unless the run set
// its own.
inline int FitMethod() { return run.method >= 0 ? run.method : com.method; }
