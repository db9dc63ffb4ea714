// A sign of life during long fits: one line on standard error, rewritten in
// place, with the current lnL, the round and the time since the start of the
// run. Shown only when standard error is a terminal and noisy is not 0, at
// most every few seconds; nothing goes to standard output or to any file, so
// results and redirected runs are unchanged.
#pragma once

// Called once per round of a fit with the function value being minimised
// (the negative log-likelihood).
void ShowProgress(int round, double minusLnL);

// Clears the line when one was shown (at the end of a fit).
void EndProgress();
