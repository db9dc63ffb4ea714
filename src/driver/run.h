// The run: start-up, the loop over data sets and the end of the run.
#pragma once

// Runs the whole program for the command line; returns the exit status of a
// run that ends normally (a failure throws RunEnd).
int RunProgram(int argc, char* argv[]);
