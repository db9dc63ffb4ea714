// The control file: option lines "key = value" read into `com`, noisy and
// Small_Diff, then the checks and adjustments of the option combinations.
// Called by the run loop before the first data set and before every further
// one; each call reads the whole file again.
#pragma once
#include <string>
#include <vector>

// Reads the named control file (OpenFile, so the name may be rewritten by
// its prompt; an empty name: no file), then the options of the command line
// ("key=value", read as a line of the file, so they override the file's),
// stores every option set and runs the checks. Returns 0; every failure ends
// the run (RunEnd).
int ReadControlFile(std::string& ctlf);

// The options of the command line that every later read applies.
void SetCommandLineOptions(const std::vector<std::string>& options);

// Reads the rate-class specification of REVu / UNRESTu from the value of the
// "model" line into com.StepMatrix and com.nrate.
void ReadModelSpecification(const char* line);
