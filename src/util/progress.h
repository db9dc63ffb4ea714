// A sign of life during long fits: one line on standard error, rewritten in
// place, with the current lnL, the round and the time since the start of the
// run; during a tree search the line also says where the search stands, and
// the standard errors and the tree tests show how far they have come. Shown
// only when standard error is a terminal and noisy is not 0 (or the run
// comes from the command line), at most every few seconds; nothing goes to
// standard output or to any file, so results and redirected runs are
// unchanged.
#pragma once
#include <string>

// Called once per round of a fit with the function value being minimised
// (the negative log-likelihood).
void ShowProgress(int round, double minusLnL);

// Clears the line when one was shown (at the end of a fit). While a label
// is set the line stays until the label is cleared.
void EndProgress();

// What the run is doing around its fits, put before the lnL of the line
// ("stage 2, tree 5/12, best lnL -1234.567"); "" clears the label and the
// line. Set by the tree searches for every tree they try.
void SetProgressLabel(const std::string& label);

// A line of its own for a step that fits nothing (the standard errors, the
// replicates of the tree tests), shown as ShowProgress's line is; text is
// followed by the time since the start. EndProgress clears it.
void ShowStatus(const std::string& text);

// A step of the run begins (a search, the standard errors, the tree
// tests): its first line is shown at once, the later ones every few seconds.
void BeginProgressStep();

// While held no line is shown: the searches of the bootstrap replicates,
// whose step shows a line of its own.
void HoldProgress(bool hold);

// Shows the line also with noisy = 0: for the runs from the command line,
// which keep standard output to the essentials.
void ShowProgressWhenQuiet();

// Whether standard output is a terminal. The counters that rewrite a line
// of standard output with "\r" show every count only there; into a file
// or a pipe they write their last count once.
bool ScreenIsTerminal();

// Standard output taken for a file whatever it is: the screen of a process
// of tavorn-mpi is kept and written by process 0 into its own standard
// output (mpirun gives each process a terminal of its own).
void ScreenAsFile();
