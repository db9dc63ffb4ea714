#include "search/search.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/com.h"
#include "likelihood/conditional.h"
#include "likelihood/sitemodel.h"
#include "likelihood/summary.h"
#include "likelihood/treescore.h"
#include "numerics/minimiser.h"
#include "search/strong.h"
#include "tree/clock.h"
#include "tree/conversions.h"
#include "tree/search_moves.h"
#include "tree/tree.h"
#include "tree/treeread.h"
#include "tree/treewrite.h"
#include "util/error.h"
#include "util/files.h"
#include "util/progress.h"
#include "util/store.h"
#include "util/text.h"
#include "util/timer.h"

namespace {

// A tree with its fit: the saved tree (tree.lnL = -lnL) and its parameters.
struct FittedTree {
  TreeCopy tree;
  std::vector<double> x;
  int np = 0, ntime = 0;
};

// The state of one search.
struct SearchRun {
  std::vector<double> x;  // parameter vector of the tree being fitted
  int lastnp = -1;        // np of the last fit, -1 before the first
};
SearchRun run;

// Entries x may need: every block at its largest for a tree of com.ns tips.
size_t ParameterCapacity() {
  const size_t nb = 2 * static_cast<size_t>(com.ns), nn = nb + 1;
  size_t n = nb * 2 + nn * 3 + static_cast<size_t>(com.ngene) * 14 +
             static_cast<size_t>(NCATG) * (NCATG + 2) + 16;
  if (com.clock == 3) n += static_cast<size_t>(com.ngene) * nb;
  return std::max(n, static_cast<size_t>(NP));
}

void StartSearch() {
  run.x.assign(ParameterCapacity(), 0.0);
  run.lastnp = -1;
  cond.scalingSaid = false;
  BeginProgressStep();
}

// Fits the current tree and returns its score (-lnL), also in tree.lnL.
// warm: the fit starts from the branch lengths in the nodes (those of the
// tree the candidate came from) rather than from the least-squares lengths.
// Lengths given in the tree file with fix_blength = 1 are always the start.
// The fitted lengths are left in the nodes.
double Score(bool warm, std::vector<char>& space) {
  double* x = run.x.data();
  const int keep = com.fix_blength;
  if (com.clock == 0 && (com.fix_blength == 1 || (warm && com.fix_blength == 0))) {
    for (int i = 0; i < tree.nnode; i++) {
      if (i == tree.root) continue;
      x[nodes[i].ibranch] = std::clamp(nodes[i].branch, 1e-4, 49.0);
    }
    com.fix_blength = 1;
  }
  // np grows by at most two from one candidate to the next.
  double* work = nullptr;
  if (run.lastnp >= 0) {
    const size_t need =
        static_cast<size_t>(MinimiserSpaceDoubles(run.lastnp + 2) + 1) * sizeof(double);
    if (space.size() < need) {
      GrowOrFail(space, need, "oom space");
      com.sspace = std::max(com.sspace, space.size());
    }
    work = reinterpret_cast<double*>(space.data());
  }
  const double s = TreeScore(x, work);
  com.fix_blength = keep;
  run.lastnp = com.np;
  if (com.fix_blength < 2) SetBranchLengths(x);
  tree.lnL = s;
  return s;
}

// The progress line's label while the search tries a tree: where it stands
// and the best lnL so far.
void Label(const std::string& where, double bestScore) {
  char best[48];
  snprintf(best, sizeof best, ", best lnL %.3f", -bestScore);
  SetProgressLabel(where + best);
}

void Keep(FittedTree& f) {
  SaveTree(f.tree);
  f.x.assign(run.x.begin(), run.x.begin() + std::max(com.np, 0));
  f.np = com.np;
  f.ntime = com.ntime;
}

// Back to a kept tree and its parameters.
void Restore(const FittedTree& f) {
  RestoreTree(f.tree);
  std::copy(f.x.begin(), f.x.end(), run.x.begin());
  com.np = f.np;
  com.ntime = f.ntime;
}

// "\tparameters:" and the parameters beyond the times, then a line end.
void PrintParameters(FILE* f, const double* x) {
  if (com.np > com.ntime) {
    fprintf(f, "\tparameters:");
    for (int i = com.ntime; i < com.np; i++) fprintf(f, "%9.5f", x[i]);
  }
  fprintf(f, "\n");
}

// The lnL heading, branch list and every parameter of a fit (main output).
void PrintFit(FILE* fout, const double* x, double score) {
  fprintf(fout, "\nlnL(ntime:%3d  np:%3d):%s\n", com.ntime, com.np,
          FixedColumn(-score, 14, 6).c_str());
  PrintBranchList(fout);
  fprintf(fout, "\n");
  for (int i = 0; i < com.np; i++) fprintf(fout, "%9.5f", x[i]);
}

// Text to the screen (with noisy set) and to the files given.
template <typename... Files>
void Say(const char* text, Files... files) {
  if (noisy) fputs(text, stdout);
  (fputs(text, files), ...);
}
template <typename... Files>
void SayTree(int spnames, int printopt, Files... files) {
  if (noisy) WriteTreeP(stdout, spnames, printopt);
  (WriteTreeP(files, spnames, printopt), ...);
}

// The closing block of a search: the best tree, bare and with its branch
// lengths, and its lnL.
void SayBestTree(FILE* fout, double lnL) {
  Say("\n\nBest tree found:\n", fout);
  SayTree(0, 0, fout);
  Say("\n", fout);
  SayTree(1, PrBranch, fout);
  Say("\n", fout);
  char line[64];
  snprintf(line, sizeof line, "\nlnL = %.4f\n", lnL);
  Say(line, fout);
}

// The star tree of the first n sequences: root node n with n sons.
void StarTree(int n) {
  tree.root = n;
  tree.nbranch = n;
  for (int i = 0; i < n; i++) {
    tree.branches[i][0] = n;
    tree.branches[i][1] = i;
  }
  BranchesToNodes();
  for (int i = 0; i <= n; i++) {
    nodes[i] = Node();
    nodes[i].branch = i == n ? -1 : 0.1;
  }
  BranchesToNodes();
}

// The node the next stage of the star decomposition resolves, or -1.
int NodeToResolve() {
  for (int i = tree.nnode - 1; i >= com.ns; i--) {
    const int q = nodes[i].nson;
    if (q > 3 || (com.clock && q > 2) || (!com.clock && q > 2 && i != tree.root)) return i;
  }
  return -1;
}

// The first tree of the tree file, which must be bifurcating (the start of
// the perturbation searches).
void ReadFirstTree() {
  FILE* ftree = OpenFilePlain(com.treef.c_str(), "r");
  if (!ftree)
    FatalError("treefile not exist? runmode = 5 starts from the first tree of the tree file " +
               com.treef + ": " + strerror(errno));
  // The head: the numbers of sequences and trees (a file without a head
  // starts with the tree itself).
  int c;
  while ((c = fgetc(ftree)) != EOF && isspace(c)) {
  }
  if (c != EOF) ungetc(c, ftree);
  if (c != '(') {
    int n1 = 0, n2 = 0;
    if (fscanf(ftree, "%d%d", &n1, &n2) != 2 || n1 != com.ns) {
      CloseFile(ftree);
      FatalError("ns in the tree file " + com.treef + ": its head does not give the " +
                 std::to_string(com.ns) + " sequences of the alignment");
    }
  }
  int haslength = 0, haslabel = 0;
  for (int i = 0; i < NodeCapacity(); i++) nodes[i] = Node();
  const int status = ReadTreeP(ftree, haslength, haslabel, 0, 0);
  CloseFile(ftree);
  if (status != 0)
    FatalError("err tree: no tree read from the tree file " + com.treef +
               " (runmode = 5 starts from its first tree)");
  // Starting lengths where the file gives none; the root has no branch.
  if (!haslength)
    for (int i = 0; i < tree.nnode; i++) nodes[i].branch = i == tree.root ? 0 : 0.1;
  // Interchanges need a bifurcating tree; said before any fit.
  if (!IsBifurcating())
    FatalError("err NeighborNNI: multificating tree. The first tree of the tree file " + com.treef +
               " must be bifurcating for runmode = 5");
}

const char* const TWO_SEQUENCES =
    "2 sequences, no need for tree search: fit their one tree with runmode = 0";
const char* const PERTURBATION_CLOCK =
    "the NNI perturbation (runmode = 4 or 5) does not work with a clock yet: use clock = 0, or "
    "runmode = 2";

}  // namespace

void CheckSearchOptions() {
  const bool mgene1 = com.Mgene == 1;
  if (com.runmode < 2) return;
  if (com.ns < 3) FatalError(TWO_SEQUENCES);
  if (mgene1) return;  // every gene gets the stepwise addition
  if (com.search == 1 && com.runmode >= 3) CheckStrongOptions();
  if (com.runmode >= 4 && com.clock) FatalError(PERTURBATION_CLOCK);
}

int StarSearch(FILE* fout, std::vector<char>& space) {
  StartSearch();
  FILE* frst = com.frst;
  char line[256];
  // 1-2. The star tree, stage 0.
  StarTree(com.ns);
  com.ntime = com.clock ? 1 : tree.nbranch;
  Say("\n\nstage 0: ", frst, fout);
  SayTree(0, 0, frst, fout);
  double score = Score(false, space);
  snprintf(line, sizeof line, "\nlnL:%s%s", FixedColumn(-score, 14, 6).c_str(),
           IntColumn(likrec.nevaluation, 6).c_str());
  Say(line, frst);
  PrintFit(fout, run.x.data(), score);
  fprintf(fout, "\n");
  FittedTree best, start;
  Keep(best);
  SummariseSearchStage("stage 0", -score);
  int ntree = 0, bestnumber = 0;
  bool improved = true;
  // 3-5. Stages.
  for (int stage = 1;; stage++) {
    RestoreTree(best.tree);
    const int node = NodeToResolve();
    if (node < 0 || !improved) break;
    Keep(start);
    const int q = nodes[node].nson;
    const int m = (!com.clock && node == tree.root && q == 4) ? 3 : q * (q - 1) / 2;
    const double startScore = start.tree.lnL;
    improved = false;
    bestnumber = 0;
    if (noisy) {
      printf("\n\nstage %d:%6d trees, ntime:%3d  np:%3d\nstar tree: ", stage, m, start.ntime + 1,
             start.np + 1);
      WriteTreeP(stdout, 0, 0);
      printf("  lnL:%10.3f\n", -startScore);
    }
    fprintf(frst, "\n\nstage %d:%6d trees, ntime:%3d  np:%3d\nstar tree: ", stage, m,
            start.ntime + 1, start.np + 1);
    WriteTreeP(frst, 0, 0);
    fprintf(frst, "  lnL:%s\n", FixedColumn(-startScore, 10, 6).c_str());
    fprintf(fout, "\n\nstage %d:%6d trees\nstar tree: ", stage, m);
    WriteTreeP(fout, 0, 0);
    fprintf(fout, " lnL:%s\n", FixedColumn(-startScore, 14, 6).c_str());
    WriteTreeP(fout, 1, PrBranch);
    int itree = 0;
    for (int j = 0; j < q && itree < m; j++) {
      for (int k = j + 1; k < q && itree < m; k++) {
        Restore(start);
        ResolvePair(node, j, k);
        itree++;
        ntree++;
        snprintf(line, sizeof line, "\nS=%d:%3d/%d  T=%4d  ", stage, itree, m, ntree);
        Say(line, frst);
        SayTree(0, 0, frst);
        fprintf(fout, "\nS=%d:%4d/%4d  T=%4d ", stage, itree, m, ntree);
        WriteTreeP(fout, 0, 0);
        Label("stage " + std::to_string(stage) + ", tree " + std::to_string(itree) + "/" +
                  std::to_string(m),
              best.tree.lnL);
        score = Score(true, space);
        const bool better = score < best.tree.lnL;
        if (better) {
          Keep(best);
          bestnumber = itree;
          improved = true;
        }
        const char mark = better ? 'X' : ' ';
        const double gain = startScore - score;
        if (noisy) printf("%6d%2c %+8.6f", likrec.nevaluation, mark, gain);
        fprintf(frst, "%6d%2c", likrec.nevaluation, mark);
        for (int i = com.ntime; i < com.np; i++)
          fprintf(frst, "%7.3f", run.x[static_cast<size_t>(i)]);
        fprintf(frst, " %+8.6f", gain);
        PrintFit(fout, run.x.data(), score);
        FlushFile(frst);
        FlushFile(fout);
      }
    }
    if (!improved) bestnumber = 0;
    SummariseSearchStage("stage " + std::to_string(stage), -best.tree.lnL);
  }
  // 6. The best tree.
  SetProgressLabel("");
  Restore(best);
  SummariseSearchResult("star decomposition", best.tree.lnL, run.x.data());
  Say("\n\nbest tree: ", frst, fout);
  SayTree(0, 0, frst, fout);
  snprintf(line, sizeof line, "   lnL:%s\n", FixedColumn(-best.tree.lnL, 14, 6).c_str());
  Say(line, frst, fout);
  WriteTreeP(fout, 1, PrBranch);
  fprintf(fout, "\n");
  FlushFile(fout);
  return com.ns <= 4 ? bestnumber : 0;
}

int AdditionSearchML(FILE* fout, std::vector<char>& space) {
  const int ns = com.ns;
  if (ns > 50) puts("if this crashes, increase com.sspace?");
  if (ns < 3) FatalError(TWO_SEQUENCES);
  StartSearch();
  Say("\n\nHeuristic tree search by stepwise addition\n", fout);
  char line[256];
  // The start: three sequences without a clock, a rooted pair under one.
  const int n0 = com.clock ? 2 : 3;
  com.ns = n0;
  StarTree(n0);
  FittedTree saved, best;
  if (ns == n0) {
    // Nothing to add: the start tree is the result.
    Score(false, space);
    Say("\n", fout);
    SayTree(0, 0, fout);
    Say("\n", fout);
    SayTree(1, PrBranch, fout);
    snprintf(line, sizeof line, "\nlnL = %.4f\n", -tree.lnL);
    Say(line, fout);
    PrintParameters(fout, run.x.data());
  }
  for (int is = n0; is < ns; is++) {
    SaveTree(saved.tree);
    const int npos = saved.tree.nbranch + (com.clock ? 1 : 0);
    for (int ib = 0; ib < npos; ib++) {
      RestoreTree(saved.tree);
      com.ns++;
      AttachTip(is, ib);
      if (ib > 0)
        Label("adding sequence " + std::to_string(is + 1) + " of " + std::to_string(ns) +
                  ", position " + std::to_string(ib + 1) + "/" + std::to_string(npos),
              best.tree.lnL);
      const double score = Score(is > n0, space);
      if (noisy > 1) {
        printf("\n ");
        WriteTreeP(stdout, 0, 0);
        printf("%12.3f", -score);
      }
      if (ib == 0 || score < best.tree.lnL || (score == best.tree.lnL && RandomUniform() < 0.2))
        Keep(best);
      com.ns--;
    }
    Restore(best);
    com.ns = is + 1;
    snprintf(line, sizeof line, "\n\nAdded sp. %d, %s [%.3f]\n", is + 1,
             com.seqname[static_cast<size_t>(is)].c_str(), -tree.lnL);
    Say(line, fout);
    if (noisy) {
      WriteTreeP(stdout, 0, 0);
      printf("\n");
      WriteTreeP(stdout, 1, 0);
      printf("\n");
    }
    WriteTreeP(fout, 0, 0);
    fprintf(fout, "\n");
    WriteTreeP(fout, 1, PrBranch);
    fprintf(fout, "\n");
    PrintParameters(fout, run.x.data());
    FlushFile(fout);
    SummariseSearchStage("added " + std::to_string(is + 1), -tree.lnL);
  }
  com.ns = ns;
  SetProgressLabel("");
  SummariseSearchResult("stepwise addition", tree.lnL, run.x.data());
  return 0;
}

int NNISearch(FILE* fout, int fromMP, std::vector<char>& space) {
  // 1. What the perturbation cannot do.
  if (com.clock) FatalError(PERTURBATION_CLOCK);
  StartSearch();
  fprintf(fout, "\n\nHeuristic tree search by NNI perturbation\n");
  char line[256];
  // 2. The initial tree.
  if (fromMP) {
    Say("\nInitial tree from stepwise addition with MP:\n", fout);
    AdditionTreeMP();
    for (int i = 0; i < tree.nnode; i++) nodes[i].branch = i == tree.root ? -1 : 0.1;
  } else {
    if (noisy) printf("\nInitial tree read from file %s:\n", com.treef.c_str());
    fprintf(fout, "\nInitial tree read from file.\n");
    ReadFirstTree();
  }
  // 3. Its fit: the best tree so far.
  if (noisy) {
    printf("\n");
    WriteTreeP(stdout, 0, 0);
    printf("\n");
  }
  double score = Score(false, space);
  snprintf(line, sizeof line, "\n lnL = %.4f\n", -score);
  if (noisy) {
    WriteTreeP(stdout, 0, PrBranch);
    fputs(line, stdout);
  }
  WriteTreeP(fout, 1, PrBranch);
  fputs(line, fout);
  PrintParameters(fout, run.x.data());
  FlushFile(fout);
  FittedTree best;
  Keep(best);
  SummariseSearchStage("initial tree", -score);
  // 4. Passes over the neighbours while some move was made.
  int ntree = 0, nmove = 0;
  for (bool moved = true; moved;) {
    moved = false;
    if (tree.nbranch - com.ns < 1) break;
    const int nneighbour = 2 * (tree.nbranch - com.ns);
    for (int i = 0; i < nneighbour; i++) {
      Restore(best);
      NeighborNNI(i);
      ntree++;
      if (noisy) {
        printf("\nTrying tree # %d (%d move[s]) \n", ntree, nmove);
        WriteTreeP(stdout, 0, 0);
      }
      Label("NNI tree " + std::to_string(ntree) + ", " + std::to_string(nmove) + " move(s)",
            best.tree.lnL);
      score = Score(true, space);
      snprintf(line, sizeof line, "\n lnL = %.4f\n", -score);
      if (noisy) {
        WriteTreeP(stdout, 1, PrBranch);
        fputs(line, stdout);
        PrintParameters(stdout, run.x.data());
      }
      if (score < best.tree.lnL) {
        Keep(best);
        nmove++;
        moved = true;
        if (noisy) printf(" moving to this tree\n");
        fprintf(fout, "\nA better tree:\n");
        WriteTreeP(fout, 0, 0);
        fprintf(fout, "\n");
        WriteTreeP(fout, 1, PrBranch);
        fprintf(fout, "\n\nlnL = %.4f\n", -score);
        PrintParameters(fout, run.x.data());
        FlushFile(fout);
        SummariseSearchStage("move " + std::to_string(nmove), -score);
      }
    }
  }
  // 5. The best tree.
  SetProgressLabel("");
  Restore(best);
  SayBestTree(fout, -best.tree.lnL);
  FlushFile(fout);
  SummariseSearchResult("NNI perturbation", best.tree.lnL, run.x.data());
  return 0;
}

int StrongTreeSearch(FILE* fout, std::vector<char>& space) {
  CheckStrongOptions();
  StartSearch();
  fprintf(fout, "\n\nStrong tree search: SPR and NNI rounds from several starts\n");
  // The start: the tree the runmode names (runmode 3 fits the model on the
  // parsimony tree and then adds the sequences by likelihood).
  StrongOptions opt;
  if (com.runmode <= 4) {
    Say(com.runmode == 3 ? "\nModel fitted first on the stepwise-addition tree with MP, then "
                           "stepwise addition by likelihood:\n"
                         : "\nInitial tree from stepwise addition with MP:\n",
        fout);
    AdditionTreeMP();
    for (int i = 0; i < tree.nnode; i++) nodes[i].branch = i == tree.root ? -1 : 0.1;
    opt.additionStart = com.runmode == 3;
  } else {
    if (noisy) printf("\nInitial tree read from file %s:\n", com.treef.c_str());
    fprintf(fout, "\nInitial tree read from file.\n");
    ReadFirstTree();
  }
  opt.onRound = [](const StrongRound& r) {
    char text[160];
    snprintf(text, sizeof text, "strong search: round %d (%s), best lnL %.3f", r.round,
             r.what.c_str(), r.lnL);
    ShowStatus(text);
  };
  StrongResult res;
  const double score = StrongSearch(opt, rng, run.x, space, &res);
  EndProgress();
  for (const StrongRound& r : res.rounds) SummariseSearchRound(r.round, r.what, r.lnL, r.seconds);
  // The best tree with its fit, as the NNI perturbation ends.
  char line[256];
  snprintf(line, sizeof line, "\n%d rounds, %lld candidate branch fits\n",
           static_cast<int>(res.rounds.size()), res.candidates);
  Say(line, fout);
  SayBestTree(fout, -score);
  PrintParameters(fout, run.x.data());
  FlushFile(fout);
  SummariseSearchResult("strong search (SPR and NNI)", score, run.x.data());
  return 0;
}
