// The run settings and data dimensions of the current run: one record, `com`.
// Written by the control-file reader (options), the sequence reader and the
// pattern code (data fields) and the parameter set-up (counts); read by every
// analysis. Also the two process-wide settings outside it: noisy, Small_Diff.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

// Limits of the data model.
constexpr int NS = 6000;    // sequences
constexpr int NGENE = 500;  // genes (partitions)
constexpr int NNODE = 2 * NS - 1;
constexpr int NBRANCH = 2 * NS - 2;
constexpr int MAXNSONS = 100;
constexpr int NP = 12509;  // parameters
constexpr int NBESTANC = 4;
constexpr int MAXNFIELDS = 10000;
constexpr int LSPNAME = 50;  // characters of a sequence name

// Model numbers (option "model").
enum ModelId { JC69, K80, F81, F84, HKY85, T92, TN93, REV, UNREST, REVu, UNRESTu };

// Clock numbers (option "clock"); 4 has no meaning. 5 and 6 date the nodes
// of a master tree over several loci.
enum ClockId {
  NO_CLOCK = 0,
  GLOBAL_CLOCK = 1,
  LOCAL_CLOCK = 2,
  COMBINED_CLOCK = 3,
  LOCI_CLOCK5 = 5,
  LOCI_CLOCK6 = 6
};

// What a run does with each data set (option "runmode"); negative values
// other than -2 run no analysis, and -2 is refused.
enum RunModeId {
  RUN_FIT_TREES = 0,      // fit every tree of the tree file
  RUN_SUMMARY = 1,        // the data summary and the distances only
  RUN_STAR = 2,           // star decomposition
  RUN_ADDITION = 3,       // stepwise addition
  RUN_NNI_PARSIMONY = 4,  // NNI search from a parsimony tree
  RUN_NNI_TREEFILE = 5,   // NNI search from the tree of the tree file
  RUN_REFUSED = -2
};

// How the branch lengths and the other parameters are fitted (option "method").
enum MethodId {
  METHOD_JOINT = 0,       // all parameters together
  METHOD_BY_BRANCH = 1,   // one branch at a time
  METHOD_BY_BRANCH2 = 2,  // one branch at a time, switching to the joint fit early
  METHOD_NESTED = 3       // the branch lengths inside the fit of the other parameters
};

// The defaults of the two settings outside com.
constexpr int NOISY_DEFAULT = 0;
constexpr double SMALL_DIFF_DEFAULT = 1e-6;

struct Com {
  // ---- options of the control file (driver) ----
  std::string seqf, outfile, treef;
  std::string prefix;  // P: every result file is written as P.<name>, the main output P.out
  int cleandata = 0;   // 1: columns with gaps or ambiguities removed / data hold none
  int verbose = 1;
  int runmode = 0;
  int search = 0;  // 1: the strong tree search, started as runmode 3, 4 or 5 says
  int method = 0;
  int clock = 0;
  int fix_rgene = 0;
  int Mgene = 0;
  int nhomo = 0;
  int getSE = 0;
  int RateAncestor = 0;
  int report = 0;  // 1: the run's results also as a web page with figures (P.html)
  int model = 0;
  int modeltest = 0;  // 1: "model = test": the model is chosen by BIC before the fit (model holds
                      // HKY85 until then)
  int fix_kappa = 0;
  double kappa = 5.0;
  int fix_alpha = 1;
  double alpha = 0.0;
  int nalpha = 0;  // option "Malpha"; settled by the driver
  int ncatG = 4;
  int fix_rho = 1;
  double rho = 0.0;
  int nparK = 0;
  int ndata = 1;
  int bootstrap = 0;
  int support = 0;  // bootstrap replicates searched for the supports of the tree's splits
  int streams = 0;  // 1: every data set draws from a random stream of its own
  int icode = 0;
  int coding = 0;  // set by icode or the C letter of the sequence file
  int fix_blength = 0;
  int fix_omega = 0;  // multi-locus settings fixed by the control-file checks
  double omega = 0.0;
  int StepMatrix[16] = {};                   // rate classes of REVu/UNRESTu, rows/cols T C A G
  int nrate = 0;                             // number of rate classes / rate parameters
  std::vector<double> kappaLoci, alphaLoci;  // per-locus lists (clock 5, 6)

  // ---- data (sequence reader and site patterns) ----
  int seqtype = 0;  // 0 nucleotides
  int nstate = 4;
  int ns = 0;                        // sequences
  int ls = 0;                        // sites (patterns for P input before the counts)
  std::vector<std::string> seqname;  // at most LSPNAME characters each
  std::vector<std::vector<unsigned char>>
      seqdata;  // per sequence; after CountPatterns one byte per pattern
  int ngene = 1;
  int lgene[NGENE] = {};         // cumulative site counts per gene
  int genePatt[NGENE + 1] = {};  // pattern boundaries per gene
  int npatt = 0;
  std::vector<double> fpatt;  // pattern weights
  std::vector<int> pose;      // gene of each site, then pattern of each site
  int readpattern = 0;

  // ---- frequencies and gene rates ----
  double pi[4] = {0.25, 0.25, 0.25, 0.25};  // T C A G
  double piGene[NGENE][4] = {};
  double rgene[NGENE] = {};

  // ---- parameter counts (parameter set-up) ----
  int np = 0, ntime = 0, nkappa = 0;

  // ---- scratch space (driver) ----
  size_t sspace = 0;
  std::vector<char> space;

  // ---- trees (tree reader; the clock set-up derives it again) ----
  int nbtype = 0;  // number of branch types from the tree's labels

  // ---- parameter vector (likelihood: parameter set-up) ----
  int nGeneRates = 0;  // gene-rate entries of x, right after the times
  int nFreqSets = 0;   // sets of frequency parameters (nhomo 1, 3, 4, 5)

  // ---- files of the run (driver: opened at start, closed at the end) ----
  // Written to by the analyses: "rst" (supplementary results), "rst1" (one
  // line per data set), "rub" (trace of the minimisers), "rst2" (getSE = 2
  // only, else null).
  FILE* frst = nullptr;
  FILE* frst1 = nullptr;
  FILE* frub = nullptr;
  FILE* frst2 = nullptr;
};

extern Com com;
extern int noisy;          // amount of screen output
extern double Small_Diff;  // base step of numerical derivatives

// The names printed in the heading.
extern const char* const ModelNames[11];
extern const char* const ClockNames[4];  // index 0 unused
extern const char* const MgeneNames[5];

// Resets `com`, noisy and Small_Diff to the start-of-run defaults, and the
// run state `run` (core/runstate.h).
void ResetSettings();
