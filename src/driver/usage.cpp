/*
 * Writes the help, the version and the closing list of files as text to a stream the caller picks,
 * and recognises the options that ask for the first two. One table of fixed file names serves both
 * the help, which prints it whole, and the closing list, which looks up each written file in it.
 * Names built from the run's own settings are not in the table: the lookup compares them one by
 * one, while the help shows them as outfile.<ext>. The closing list takes its names from
 * util/files, so it is complete only once the run has opened its last file.
 */
#include "driver/usage.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/com.h"
#include "driver/controlfile_options.h"
#include "driver/runfiles.h"
#include "likelihood/kernel/dispatch.h"
#include "util/files.h"

namespace {

struct FileHelp {
  // Held without the run's prefix, because Meaning takes the prefix off before it compares.
  const char* name;
  const char* meaning;
};

// The order here is the order in the help. A fixed name missing from the table is still listed
// after a run, but with no text beside it.
const FileHelp Files[] = {
    {"rst", "supplementary results"},
    {"rst1", "one line per data set (the best tree of the tree file)"},
    {"rst2", "second derivatives behind the standard errors (getSE = 2)"},
    {"rub", "trace of the iterations of the fits (noisy 3 and above)"},
    {"2base.t", "pairwise distances"},
    {"lnf", "log-likelihood of every site pattern on every tree"},
    {"rates", "rates for sites (RateAncestor = 1)"},
    {"ancestral.tsv",
     "ancestral states: posteriors at every node and site, a table (RateAncestor = 1)"},
    {"rates.tsv", "rates for sites, a table (RateAncestor = 1)"},
    {"in.tavorng", "the estimates of every tree, one row each"},
    {"boot.txt", "bootstrap samples of the alignment"},
    {"in.BV", "branch lengths of every locus without a clock (dating, step 1)"},
    {"RateDist.txt", "distances between the branch rates of every locus (dating, step 2)"},
};

// Compares whole strings, so outfile must be spelled as in the list of written files. The names
// that change with the run come first, then the table, then the gene files; the first match wins.
const char* Meaning(const std::string& full, const std::string& outfile) {
  if (full == outfile) return "main results: data summary, distances, the fit of every tree";
  if (full == SummaryFileName("json")) return "summary of the results for scripts (JSON)";
  if (full == SummaryFileName("tree")) return "final tree of every fit and search (Newick)";
  if (full == SummaryFileName("html")) return "report: the results as a web page with figures";
  if (full == SummaryFileName("dated.nex"))
    return "dated trees with node ages and their intervals (NEXUS)";
  if (full == SummaryFileName("support.tree"))
    return "the tree with the bootstrap support of every branch (Newick)";
  if (full == SummaryFileName("boottrees")) return "the tree of every bootstrap replicate (Newick)";
  // The fixed names, with the run's prefix taken off.
  const std::string lead = ResultName("");
  // A name shorter than the prefix also differs here, so the substr below never starts past the
  // end. An empty prefix matches every name and takes nothing off.
  if (full.compare(0, lead.size(), lead) != 0) return "";
  const std::string name = full.substr(lead.size());
  for (const FileHelp& h : Files)
    if (name == h.name) return h.meaning;
  // rfind from position 0 tests only the start of the name. "Gene" and ".seq" take 8 characters,
  // so more than 8 means something stands between them: Gene1.seq (9) passes, Gene.seq (8) does
  // not.
  if (name.rfind("Gene", 0) == 0 && name.size() > 8 &&
      name.compare(name.size() - 4, 4, ".seq") == 0)
    return "the sites of one gene";
  return "";
}

}  // namespace

// Only the exact spellings count; arg must not be null, since strcmp reads it.
int InfoOption(const char* arg) {
  if (!strcmp(arg, "--help") || !strcmp(arg, "-h")) return 1;
  if (!strcmp(arg, "--version") || !strcmp(arg, "-v")) return 2;
  return 0;
}

// The text is itself the format string, so a literal percent sign added to it must be doubled.
void PrintUsageLine(FILE* f) {
  fprintf(f,
          "Usage: tavorn [-T N] [control file] [--prefix P] [key=value ...]\n"
          "       tavorn [-T N] -s ALIGNMENT [-t TREES] -m MODEL [--prefix P] [--seed N] "
          "[key=value ...]\n"
          "       tavorn --help tells more\n");
}

void PrintVersion(FILE* f) { fprintf(f, "tavorn %s\n", TAVORN_VERSION); }

// Set by the build from git when it is configured.
#ifndef TAVORN_COMMIT
#define TAVORN_COMMIT "unknown"
#endif
#ifndef TAVORN_MPI_BUILT
// Tested below as a value in an expression, so it needs a number even when the build sets none; 0
// selects the "not built" text.
#define TAVORN_MPI_BUILT 0
#endif

void PrintVersionDetails(FILE* f) {
  PrintVersion(f);
  // Clang defines __GNUC__ as well, so it has to be tested first or it would be reported as GCC.
  fprintf(f, "commit:   %s\n", TAVORN_COMMIT);
#if defined(__clang__)
  fprintf(f, "compiler: clang %s\n", __clang_version__);
#elif defined(__GNUC__)
  fprintf(f, "compiler: GCC %s\n", __VERSION__);
#else
  fprintf(f, "compiler: unknown\n");
#endif
  std::string kernels = kernel::PortableKernels().name;
  // A null set is skipped, so the list starts with the portable name and gains a comma only with
  // each further set.
  for (const kernel::KernelSet* k : {kernel::Avx2Kernels(), kernel::Avx512Kernels()})
    if (k) kernels += std::string(", ") + k->name;
  fprintf(f, "kernels:  %s (those of this build that this CPU runs)\n", kernels.c_str());
  fprintf(f, "MPI:      %s\n",
          TAVORN_MPI_BUILT ? "built (tavorn-mpi)" : "not built (configure with -DTAVORN_MPI=ON)");
}

void PrintUsage(FILE* f) {
  PrintVersion(f);
  fprintf(
      f,
      "\nMaximum-likelihood fits of nucleotide substitution models on phylogenetic trees.\n"
      "\nUsage:\n"
      "  tavorn              read the control file tavorn.ctl in the current folder\n"
      "  tavorn FILE         read the control file FILE\n"
      "  tavorn FILE key=value ...\n"
      "                      the same, with these options in place of the file's\n"
      "  tavorn -s ALIGNMENT [-t TREES] -m MODEL [--seed N] [key=value ...]\n"
      "                      no control file: fit MODEL on the trees of TREES, or without\n"
      "                      -t search for the tree (NNI from a parsimony tree, runmode 4);\n"
      "                      the results go to ALIGNMENT.out, ALIGNMENT.json, ALIGNMENT.rst,\n"
      "                      ... (every file named ALIGNMENT.<name>). MODEL: JC69 (JC), K80 "
      "(K2P),\n"
      "                      F81, F84, HKY85 (HKY), T92, TN93 (TN, TrN), REV (GTR) or UNREST,\n"
      "                      then +G (4 gamma categories) or +G<n>, e.g. HKY+G4; or TEST: every\n"
      "                      one with and without +G4, the run going on with the best by BIC\n"
      "  tavorn ... --prefix P\n"
      "                      every result file named P.<name>: P.out, P.json, P.rst, P.lnf, ...\n"
      "                      (option prefix = P); runs of other prefixes may share the folder\n"
      "  tavorn ... -b N     N bootstrap replicates, each searched as the run's tree: the\n"
      "                      support of every branch in P.support.tree (option support = N)\n"
      "  tavorn ... --report  the results also as a web page with figures, P.html (report = 1)\n"
      "  tavorn -T N [FILE]  the same on N threads (also --threads N; N = auto: one per\n"
      "                      processor); else TAVORN_THREADS, else 1. The results are the\n"
      "                      same, to the last digit, for every number of threads\n"
      "  tavorn --help, -h   this text\n"
      "  tavorn --version, -v\n"
      "\nThe control file holds one option a line, \"key = value\"; text after * or # is a\n"
      "comment. Keys, their defaults and meanings:\n");
  // Completes the sentence that ends the text above, so it has to follow directly.
  PrintOptionList(f);
  fprintf(f,
          "\nResult files, written in the current folder (with a prefix P: P.out, P.json, P.rst, "
          "...):\n");
  // These texts repeat those in Meaning by hand; a change of wording belongs in both. The width 13
  // is a minimum: outfile.dated.nex, with 17 characters, is printed whole and pushes its text to
  // the right.
  fprintf(f, "  %-13s %s\n", "outfile",
          "main results: data summary, distances, the fit of every tree");
  fprintf(f, "  %-13s %s\n", "outfile.json", "summary of the results for scripts (JSON)");
  fprintf(f, "  %-13s %s\n", "outfile.tree", "final tree of every fit and search (Newick)");
  fprintf(f, "  %-13s %s\n", "outfile.html",
          "report: the results as a web page with figures (report = 1)");
  fprintf(f, "  %-13s %s\n", "outfile.dated.nex",
          "dated trees with node ages and their intervals (NEXUS)");
  fprintf(f, "  %-13s %s\n", "outfile.support.tree",
          "the tree with the bootstrap support of every branch (Newick)");
  fprintf(f, "  %-13s %s\n", "outfile.boottrees", "the tree of every bootstrap replicate (Newick)");
  for (const FileHelp& h : Files) fprintf(f, "  %-13s %s\n", h.name, h.meaning);
}

void PrintFilesWritten(FILE* f, const std::string& outfile) {
  const std::vector<std::string> names = FilesWithResults();
  // With no files, not even the heading is printed.
  if (names.empty()) return;
  // The name column is 14 wide, or as wide as the longest name: one of 20 characters makes it 20
  // for every line. It is an int because the * in the format takes one.
  int width = 14;
  for (const std::string& n : names) width = std::max(width, static_cast<int>(n.size()));
  fprintf(f, "\nFiles written:\n");
  for (const std::string& n : names)
    fprintf(f, "  %-*s %s\n", width, n.c_str(), Meaning(n, outfile));
}
