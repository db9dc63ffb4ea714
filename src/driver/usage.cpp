#include "driver/usage.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/com.h"
#include "util/files.h"

namespace {

struct KeyHelp {
  const char* key;
  const char* dflt;
  const char* meaning;
};

const KeyHelp Keys[] = {
    {"seqfile", "", "the alignment: PHYLIP (sequential or interleaved), FASTA or NEXUS"},
    {"treefile", "", "the trees (Newick, one per tree, or a NEXUS trees block)"},
    {"outfile", "", "main output file"},
    {"noisy", "0", "screen output: 0 quiet ... 9 very verbose"},
    {"verbose", "1", "1: copy the data into the output file and print more detail"},
    {"runmode", "0", "0: fit every tree of the tree file; 1: data summary only; 2 star decomposition,\n"
                              "                      3 stepwise addition, 4 NNI from a parsimony tree, 5 NNI from the tree file"},
    {"method", "0", "0: all parameters together; 1: one branch at a time; 3: branches nested in the model fit"},
    {"model", "0", "0 JC69 1 K80 2 F81 3 F84 4 HKY85 5 T92 6 TN93 7 REV (GTR) 8 UNREST ..."},
    {"fix_kappa", "0", "1: kappa fixed, 0: estimated"},
    {"kappa", "5", "fixed or initial transition/transversion ratio"},
    {"fix_alpha", "1", "1: gamma shape fixed, 0: estimated"},
    {"alpha", "0", "fixed or initial gamma shape; 0: one rate for all sites"},
    {"Malpha", "0", "1: one gamma shape per gene"},
    {"ncatG", "4", "number of gamma rate categories (2 to 40)"},
    {"fix_rho", "1", "1: correlation of neighbouring rates fixed, 0: estimated"},
    {"rho", "0", "fixed or initial correlation of rates at neighbouring sites"},
    {"nparK", "0", "nonparametric rate model (0: none)"},
    {"clock", "0", "0 no clock, 1 global, 2 local, 3 combined; 5, 6 dating over several loci"},
    {"fix_rgene", "0", "1: relative rates of the genes fixed"},
    {"Mgene", "0", "several genes: 0 rates, 1 separate, 2 rates & pi, 3 rates & kappa, 4 all"},
    {"nhomo", "0", "0 homogeneous; 1 frequencies estimated; 2 kappa per branch; 3-5 frequency sets"},
    {"getSE", "0", "1: standard errors of the estimates"},
    {"RateAncestor", "0", "1: ancestral sequences and rates for sites"},
    {"cleandata", "0", "1: remove columns with gaps or ambiguity characters"},
    {"fix_blength", "0", "0: lengths in the tree file ignored, 1: initial values, 2: fixed"},
    {"ndata", "1", "number of data sets in the sequence file"},
    {"bootstrap", "0", "number of bootstrap samples to write into boot.txt"},
    {"streams", "0", "1: every data set draws from a random stream of its own (as tavorn-mpi)"},
    {"icode", "0", "genetic code for codon data"},
    {"Small_Diff", "1e-6", "step of the numerical derivatives"},
};

struct FileHelp {
  const char* name;
  const char* meaning;
};

const FileHelp Files[] = {
    {"rst", "supplementary results"},
    {"rst1", "one line per data set (the best tree of the tree file)"},
    {"rst2", "second derivatives behind the standard errors (getSE = 2)"},
    {"rub", "trace of the iterations of the fits (noisy 3 and above)"},
    {"2base.t", "pairwise distances"},
    {"lnf", "log-likelihood of every site pattern on every tree"},
    {"rates", "rates for sites (RateAncestor = 1)"},
    {"in.tavorng", "the estimates of every tree, one row each"},
    {"boot.txt", "bootstrap samples of the alignment"},
};

const char* Meaning(const std::string& name, const std::string& outfile) {
  if (name == outfile) return "main results: data summary, distances, the fit of every tree";
  if (name == outfile + ".json") return "summary of the results for scripts (JSON)";
  for (const FileHelp& h : Files)
    if (name == h.name) return h.meaning;
  if (name.rfind("Gene", 0) == 0 && name.size() > 8 && name.compare(name.size() - 4, 4, ".seq") == 0)
    return "the sites of one gene";
  return "";
}

}  // namespace

int InfoOption(const char* arg) {
  if (!strcmp(arg, "--help") || !strcmp(arg, "-h")) return 1;
  if (!strcmp(arg, "--version") || !strcmp(arg, "-v")) return 2;
  return 0;
}

void PrintVersion(FILE* f) { fprintf(f, "tavorn %s\n", TAVORN_VERSION); }

void PrintUsage(FILE* f) {
  PrintVersion(f);
  fprintf(f,
          "\nMaximum-likelihood fits of nucleotide substitution models on phylogenetic trees.\n"
          "\nUsage:\n"
          "  tavorn              read the control file tavorn.ctl in the current folder\n"
          "  tavorn FILE         read the control file FILE\n"
          "  tavorn -T N [FILE]  the same on N threads (also --threads N; N = auto: one per\n"
          "                      processor); else TAVORN_THREADS, else 1. The results are the\n"
          "                      same, to the last digit, for every number of threads\n"
          "  tavorn --help, -h   this text\n"
          "  tavorn --version, -v\n"
          "\nThe control file holds one option a line, \"key = value\"; text after * or # is a\n"
          "comment. Keys, their defaults and meanings:\n");
  for (const KeyHelp& k : Keys) fprintf(f, "  %-13s %-5s %s\n", k.key, k.dflt, k.meaning);
  fprintf(f, "\nResult files, written in the current folder:\n");
  fprintf(f, "  %-13s %s\n", "outfile", "main results: data summary, distances, the fit of every tree");
  fprintf(f, "  %-13s %s\n", "outfile.json", "summary of the results for scripts (JSON)");
  for (const FileHelp& h : Files) fprintf(f, "  %-13s %s\n", h.name, h.meaning);
}

void PrintFilesWritten(FILE* f, const std::string& outfile) {
  const std::vector<std::string>& names = FilesWritten();
  if (names.empty()) return;
  int width = 14;
  for (const std::string& n : names) width = std::max(width, static_cast<int>(n.size()));
  fprintf(f, "\nFiles written:\n");
  for (const std::string& n : names) fprintf(f, "  %-*s %s\n", width, n.c_str(), Meaning(n, outfile));
}
