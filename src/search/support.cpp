#include "search/support.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/com.h"
#include "data/distances.h"
#include "data/frequencies.h"
#include "data/genefiles.h"
#include "likelihood/conditional.h"
#include "likelihood/summary.h"
#include "numerics/minimiser.h"
#include "search/search.h"
#include "tree/search_moves.h"
#include "tree/splits.h"
#include "tree/tree.h"
#include "tree/treeread.h"
#include "tree/treewrite.h"
#include "util/error.h"
#include "util/files.h"
#include "util/progress.h"
#include "util/timer.h"
#include "util/workers.h"

namespace {

// What every replicate starts from: the settings and data as the analysis
// of the data set found them, and the minimiser's one lasting switch.
struct SupportStart {
  Com com;
  int centralDifferences = 0;
  DistanceStore dist;
  uint32_t seed = 0;  // the run's
};
SupportStart start;

// The streams of the replicates lie apart from those of the data sets.
constexpr uint32_t REPLICATE_STREAMS = 0x9e3779b9u;

uint32_t ReplicateSeed(uint32_t seed, int b) { return DataSetSeed(seed ^ REPLICATE_STREAMS, b); }

// The splits of a replicate's tree as a line of text, which any process can
// send: the words of every split in hexadecimal, the splits apart by
// blanks; and back.
std::string SplitsText(const std::vector<NodeSplit>& splits) {
  std::string text;
  char word[24];
  for (const NodeSplit& s : splits) {
    if (!text.empty()) text += ' ';
    for (size_t w = 0; w < s.split.size(); w++) {
      snprintf(word, sizeof word, "%s%llx", w ? "," : "",
               static_cast<unsigned long long>(s.split[w]));
      text += word;
    }
  }
  return text;
}

std::vector<NodeSplit> SplitsOfText(const std::string& text) {
  std::vector<NodeSplit> splits;
  const char* p = text.c_str();
  while (*p) {
    NodeSplit s;
    for (;;) {
      char* end = nullptr;
      s.split.push_back(strtoull(p, &end, 16));
      if (end == p) FatalError("a damaged replicate tree in the supports");
      p = end;
      if (*p != ',') break;
      p++;
    }
    splits.push_back(std::move(s));
    if (*p == ' ') p++;
  }
  return splits;
}

// The one condition under which a replicate takes the strong search.
bool StrongReplicates() {
  return com.search == 1 && com.clock == 0 && (com.runmode == 0 || com.runmode >= RUN_ADDITION);
}

const char* SearchName() {
  if (StrongReplicates()) {
    switch (com.runmode) {
      case RUN_ADDITION:
        return "strong search (SPR and NNI) from stepwise addition";
      case RUN_NNI_TREEFILE:
        return "strong search (SPR and NNI) from the tree file";
      default:
        return "strong search (SPR and NNI) from a parsimony tree";
    }
  }
  switch (com.runmode) {
    case RUN_STAR:
      return "star decomposition";
    case RUN_ADDITION:
      return "stepwise addition";
    case RUN_NNI_TREEFILE:
      return "NNI perturbation from the tree file";
    case RUN_NNI_PARSIMONY:
      return "NNI perturbation from a parsimony tree";
    default:
      return com.clock ? "star decomposition" : "NNI perturbation from a parsimony tree";
  }
}

// The gene of every site from its pattern (the patterns lie gene after gene).
std::vector<int> SiteGenes(const Com& c) {
  std::vector<int> gene(static_cast<size_t>(c.ls), 0);
  if (c.ngene == 1) return gene;
  for (size_t h = 0; h < gene.size(); h++) {
    const int k = c.pose[h];
    int g = 0;
    while (g + 1 < c.ngene && c.genePatt[g + 1] <= k) g++;
    gene[h] = g;
  }
  return gene;
}

// Every replicate's sites are drawn with the genes of the data set.
BootstrapSampler Sampler() { return BootstrapSampler(SiteGenes(start.com), start.com.ngene); }

// The replicate's data in com: the patterns the sampled sites fall on, with
// their counts, gene after gene; patterns no site fell on are left out.
void PresentReplicate(const std::vector<int>& sampled) {
  const Com& c = start.com;
  std::vector<double> w(static_cast<size_t>(c.npatt), 0.0);
  for (int h : sampled) w[static_cast<size_t>(c.pose[static_cast<size_t>(h)])] += 1;
  const size_t step = (c.seqtype == 1 && c.cleandata == 0) ? 3 : 1;
  int n = 0;
  for (int g = 0; g < c.ngene; g++) {
    com.genePatt[g] = n;
    for (int k = c.genePatt[g]; k < c.genePatt[g + 1]; k++) {
      if (w[static_cast<size_t>(k)] == 0) continue;
      for (size_t j = 0; j < com.seqdata.size(); j++)
        for (size_t i = 0; i < step; i++)
          com.seqdata[j][static_cast<size_t>(n) * step + i] =
              c.seqdata[j][static_cast<size_t>(k) * step + i];
      com.fpatt[static_cast<size_t>(n)] = w[static_cast<size_t>(k)];
      n++;
    }
  }
  com.genePatt[c.ngene] = n;
  com.npatt = n;
  for (auto& s : com.seqdata) s.resize(static_cast<size_t>(n) * step);
  com.fpatt.resize(static_cast<size_t>(n));
}

// The tree whose branches get the supports: the tree of the search, or of
// runmode 0 the best-fitting tree of the tree file.
void ReferenceTree(TreeCopy& copy) {
  if (com.runmode == RUN_FIT_TREES) {
    const std::vector<SummaryTree>& trees = summary.sets.back().trees;
    size_t best = 0;
    for (size_t i = 1; i < trees.size(); i++)
      if (trees[i].lnL > trees[best].lnL) best = i;
    std::string newick = trees.at(best).newick;
    FILE* f = fmemopen(newick.data(), newick.size(), "r");
    int haslength = 0, haslabel = 0;
    if (!f || ReadTreeP(f, haslength, haslabel, 0, 0) != 0)
      FatalError("the fitted tree could not be read back for its supports");
    fclose(f);
  }
  SaveTree(copy);
}

// While a replicate is searched its output goes nowhere: the screen, the
// main output and the run's other files. Put back when it ends, also when
// it ends the run.
class Silence {
 public:
  Silence() {
    f_ = fopen("/dev/null", "w");
    if (!f_) FatalError("cannot open /dev/null for the output of the replicates");
    fflush(stdout);
    screen_ = stdout;
    stdout = f_;
    noisy_ = ::noisy;
    ::noisy = 0;
    // The step of the replicates shows its own line (in the process that
    // writes the results), not the lines of their searches.
    HoldProgress(true);
  }
  ~Silence() {
    fflush(f_);
    stdout = screen_;
    ::noisy = noisy_;
    HoldProgress(false);
    com.frst = start.com.frst;
    com.frst1 = start.com.frst1;
    com.frub = start.com.frub;
    com.frst2 = start.com.frst2;
    fclose(f_);
  }
  Silence(const Silence&) = delete;
  Silence& operator=(const Silence&) = delete;
  FILE* File() const { return f_; }

 private:
  FILE* f_ = nullptr;
  FILE* screen_ = nullptr;
  int noisy_ = 0;
};

// One replicate (0-based b): its data drawn and searched. Returns the
// splits of its tree (SplitsText), a line end and its tree.
std::string Replicate(int b, const BootstrapSampler& sampler) {
  Silence quiet;
  com = start.com;
  com.frst = com.frst1 = com.frub = quiet.File();
  if (com.frst2) com.frst2 = quiet.File();
  minstate.CentralDifferences = start.centralDifferences;
  dist = start.dist;
  SeedRandom(ReplicateSeed(start.seed, b));
  std::vector<int> sampled;
  sampler.Draw(sampled);
  PresentReplicate(sampled);
  // The frequencies and the distances (the start of the lengths) of the
  // replicate's own data.
  CountFrequencies(quiet.File());
  if (com.Mgene == 3)
    for (int g = 0; g < com.ngene; g++) std::copy(com.pi, com.pi + 4, com.piGene[g]);
  PairwiseDistances(nullptr, nullptr, com.model, com.alpha);
  ForgetConditionals();
  cond.tipMaskOk = 0;
  SearchReplicate(quiet.File(), com.space);
  return SplitsText(TreeSplits(com.ns)) + "\n" + NewickWithLengths() + "\n";
}

std::string BranchName(int node) {
  return std::to_string(nodes[node].father + 1) + ".." + std::to_string(node + 1);
}

void WriteWhole(const std::string& name, const std::string& text) {
  std::string n = name;
  FILE* f = OpenFile(n, "w");
  fputs(text.c_str(), f);
  CloseFile(f);
}

}  // namespace

ReplicateShare* replicateShare = nullptr;

void CheckSupportOptions() {
  if (!com.support) return;
  if (com.bootstrap)
    FatalError("support = N searches its own bootstrap replicates: give bootstrap = 0 with it");
  if (com.ndata != 1) FatalError("support = N works on one data set: give ndata = 1 with it");
  if (com.runmode == RUN_SUMMARY || com.runmode < 0)
    FatalError(
        "support = N needs a tree: runmode 0 (the tree of the tree file) or a search (runmode 2 to "
        "5)");
  if (com.clock == LOCI_CLOCK5 || com.clock == LOCI_CLOCK6)
    FatalError("support = N does not work with the dating over loci (clock = 5 or 6)");
  if (com.Mgene == 1)
    FatalError("support = N needs one tree for all genes: use Mgene = 0, 2, 3 or 4");
  // The searches of the replicates take what a search takes.
  if (com.nhomo > 1)
    FatalError("support = N searches every replicate, and nhomo = " + std::to_string(com.nhomo) +
               " works on given trees only: use nhomo = 0 or 1");
}

void BeginSupport(uint32_t seed) {
  if (!com.support) return;
  if (com.readpattern)
    FatalError("support = N draws sites, and " + com.seqf +
               " gives site patterns: give the alignment itself");
  if (com.ns < 4)
    FatalError("support = N needs 4 sequences or more: a tree of fewer has no branch to support");
  start.com = com;
  start.centralDifferences = minstate.CentralDifferences;
  start.dist = dist;
  start.seed = seed;
  if (replicateShare) {
    const BootstrapSampler sampler = Sampler();
    replicateShare->Help([&sampler](int b) { return Replicate(b, sampler); });
  }
}

void SearchReplicate(FILE* fout, std::vector<char>& space) {
  // The one search of every replicate: the search the runmode chooses, and
  // for runmode 0 (a given tree, no search) the NNI perturbation from a
  // parsimony tree (under a clock the star decomposition, the one search a
  // clock takes). With search = 1 the strong search, as the main run's
  // search of runmodes 3 to 5 (runmode 0: from the parsimony tree).
  if (StrongReplicates()) {
    StrongTreeSearch(fout, space);
    return;
  }
  switch (com.runmode) {
    case RUN_STAR:
      StarSearch(fout, space);
      break;
    case RUN_ADDITION:
      AdditionSearchML(fout, space);
      break;
    case RUN_NNI_PARSIMONY:
      NNISearch(fout, 1, space);
      break;
    case RUN_NNI_TREEFILE:
      NNISearch(fout, 0, space);
      break;
    default:
      if (com.clock)
        StarSearch(fout, space);
      else
        NNISearch(fout, 1, space);
  }
}

void RunSupport(FILE* fout, int workers, const SupportFiles& files) {
  if (!com.support) return;
  const int nrep = com.support;
  // 1. The tree whose branches get the supports, and its splits.
  TreeCopy reference;
  ReferenceTree(reference);
  SplitCounter counter(TreeSplits(com.ns));
  const Com after = com;
  const DistanceStore distAfter = dist;
  const std::vector<SummaryDataSet> sets = summary.sets;

  // 2. The replicates: one after another here, shared among worker
  // processes, one for each thread (a fit of the size of a replicate gains
  // little from sharing its patterns among threads), or among the processes
  // of the MPI job. Every replicate starts from `start` and its own stream,
  // whichever process searches it.
  const BootstrapSampler sampler = Sampler();
  printf("\nBootstrap replicates for the supports: %d (%s)\n", nrep, SearchName());
  fflush(stdout);
  BeginProgressStep();
  const ReplicateSearch search = [&sampler](int b) { return Replicate(b, sampler); };
  const auto failed = [](int b, const RunEnd& e) {
    // Its message went where the replicate's output went.
    if (e.status == FAIL_STATUS)
      PrintError(("in bootstrap replicate " + std::to_string(b + 1) + ": " + e.what()).c_str());
  };
  const auto job = [&](int b) {
    try {
      return search(b);
    } catch (const RunEnd& e) {
      failed(b, e);
      throw;
    }
  };
  // The count on a terminal at every replicate, with the time; into a file
  // the last count alone, and the progress line on standard error.
  const auto done = [nrep](int k) {
    char timestr[32];
    if (ScreenIsTerminal()) {
      printf("\rreplicate %d of %d done, time %s", k, nrep, ElapsedTime(timestr));
    } else {
      if ((k % 10 == 0 || k == nrep) && k + 10 > nrep) printf("\rreplicate %d of %d done", k, nrep);
      ShowStatus("bootstrap replicate " + std::to_string(k) + " of " + std::to_string(nrep) +
                 " done");
    }
    fflush(stdout);
  };
  const std::vector<std::string> results = replicateShare
                                               ? replicateShare->Gather(nrep, search, failed, done)
                                               : RunInWorkers(nrep, workers, job, done);
  EndProgress();
  std::string boottrees;
  for (const std::string& r : results) {
    const size_t cut = r.find('\n');
    if (cut == std::string::npos) FatalError("a damaged replicate tree in the supports");
    counter.Add(SplitsOfText(r.substr(0, cut)));
    boottrees += r.substr(cut + 1);
  }
  printf("\n");
  com = after;
  dist = distAfter;
  summary.sets = sets;
  RestoreTree(reference);

  // 3. The supports: on the tree as node labels, in the output and the summary.
  const std::vector<NodeSplit>& splits = counter.Reference();
  const std::vector<int>& counts = counter.Counts();
  std::vector<std::string> labels(static_cast<size_t>(tree.nnode));
  std::vector<double> percent(splits.size());
  for (size_t i = 0; i < splits.size(); i++) {
    percent[i] = 100.0 * counts[i] / nrep;
    labels[static_cast<size_t>(splits[i].node)] =
        std::to_string(static_cast<int>(std::lround(percent[i])));
  }
  // The second son of a root of two holds the first son's split.
  const Node& root = nodes[tree.root];
  if (root.nson == 2 && !labels[static_cast<size_t>(root.sons[0])].empty())
    labels[static_cast<size_t>(root.sons[1])] = labels[static_cast<size_t>(root.sons[0])];
  const std::string labelled = NewickWithNotes(labels);

  fprintf(fout, "\n\nBootstrap support (%d replicates, each searched by %s)\n\n", nrep,
          SearchName());
  fprintf(fout, "%s\n\n", labelled.c_str());
  fprintf(fout, "  branch    support  tips on the son's side\n");
  // In the order of the branch table, as the main output lists the branches.
  std::vector<int> splitOf(static_cast<size_t>(tree.nnode), -1);
  for (size_t i = 0; i < splits.size(); i++)
    splitOf[static_cast<size_t>(splits[i].node)] = static_cast<int>(i);
  nlohmann::ordered_json branches = nlohmann::ordered_json::array();
  for (int ib = 0; ib < tree.nbranch; ib++) {
    const int v = tree.branches[ib][1];
    if (splitOf[static_cast<size_t>(v)] < 0) continue;
    const size_t i = static_cast<size_t>(splitOf[static_cast<size_t>(v)]);
    const std::vector<int> tips = TipsBelow(v);
    fprintf(fout, "  %-9s %6.1f%%  %zu\n", BranchName(v).c_str(), percent[i], tips.size());
    nlohmann::ordered_json names = nlohmann::ordered_json::array();
    for (int t : tips) names.push_back(com.seqname[static_cast<size_t>(t)]);
    branches.push_back({{"branch", BranchName(v)},
                        {"taxa", names},
                        {"count", counts[i]},
                        {"support", percent[i]}});
  }
  SummariseDataSet();
  summary.sets.back().more["support"] = {
      {"replicates", nrep}, {"search", SearchName()}, {"newick", labelled}, {"branches", branches}};
  WriteWhole(files.supportTree, labelled + "\n");
  WriteWhole(files.bootTrees, boottrees);
}
