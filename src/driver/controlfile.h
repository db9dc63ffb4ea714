// The control file: option lines "key = value" read into `com`, noisy and
// Small_Diff, then the checks and adjustments of the option combinations.
// Called by the run loop before the first data set and before every further
// one; each call reads the whole file again.
#pragma once
#include <string>

// Number of keys in the option table.
constexpr int NOPTIONS = 30;
// The keys, in the order they are matched (1-based positions are echoed).
extern const char* const OptionKeys[NOPTIONS];

// Reads the named control file (OpenFile, so the name may be rewritten by
// its prompt), stores every option it sets and runs the checks. Returns 0;
// every failure ends the run (RunEnd).
int ReadControlFile(std::string& ctlf);

// Reads the rate-class specification of REVu / UNRESTu from the whole text
// of the "model" line into com.StepMatrix and com.nrate. Returns 0.
int ReadModelSpecification(const char* line);
