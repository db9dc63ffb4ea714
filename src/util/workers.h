// Jobs shared among worker processes: each a copy of this process (fork),
// so that jobs that work on the program's process-wide records (the data,
// the tree, the stores of the likelihood) run side by side without seeing
// each other. Every job must depend only on what the process held when the
// workers were made and on its own number: the results are then those of
// the jobs run one after another in this process, for any number of
// workers.
#pragma once
#include <functional>
#include <string>
#include <vector>

// Runs job(b) for b = 0 .. n-1 and returns the texts they returned, in the
// order of b. workers > 1: on that many worker processes (job b on worker
// b % workers, the thread pool stopped while they run, each worker on one
// thread); otherwise here, in order. done(k) is called here as the k-th job
// is back. A job that ends the run (RunEnd, after its message) ends it here
// with the same status; a worker that dies ends the run with a message.
std::vector<std::string> RunInWorkers(int n, int workers,
                                      const std::function<std::string(int)>& job,
                                      const std::function<void(int)>& done);
