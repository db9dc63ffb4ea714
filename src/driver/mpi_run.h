// tavorn-mpi: the data sets of a run shared among the processes of an MPI
// job. Rank 0 reads the control file like tavorn, hands the data sets out
// one at a time to the processes as they become free (itself included),
// and writes every result file in data-set order from the outputs the
// others send back (driver/datasets.h), so that the files are those of
// tavorn with streams = 1 and the same seed.
#pragma once

// The whole run on this process of the job (MPI is initialised); returns the
// exit status.
int RunMpiProcess(int argc, char* argv[]);
