// The fit of a tree of 128 tips: all branch lengths and kappa of HKY85
// (frequencies fixed) by the joint minimiser (method 0), by branch-by-branch
// optimisation (method 1), and by IQ-TREE 2 on the same alignment, tree and
// model (`iqtree2 -te ... -nt 1`, its wall time including start-up); and
// the same fits with discrete gamma (+G4, alpha estimated) by method 1 and
// IQ-TREE 2.
// The data are simulated here: a random tree (random joins, exponential
// branch lengths of mean 0.05) and 1000 sites under HKY85 (kappa 4,
// T C A G .3 .2 .2 .3). Each fit starts from the same point: every branch
// length 0.1, kappa 2. Counter lnL: the log-likelihood reached.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/com.h"
#include "data/patterns.h"
#include "likelihood/conditional.h"
#include "likelihood/lfun.h"
#include "likelihood/minbranch.h"
#include "likelihood/models.h"
#include "likelihood/parameters.h"
#include "likelihood/pmatrix.h"
#include "likelihood/treescore.h"
#include "numerics/minimiser.h"
#include "tree/conversions.h"
#include "tree/tree.h"
#include "tree/treeread.h"
#include "util/alphabet.h"
#include "util/timer.h"

namespace {

constexpr int NTIP = 128;
constexpr int NSITE = 1000;
constexpr double KAPPA = 4;
const double PI[4] = {0.3, 0.2, 0.2, 0.3};  // T C A G

struct Simulated {
  std::string newick;
  std::vector<std::string> names, seqs;
};

// A random unrooted tree and an alignment simulated on it.
Simulated Simulate() {
  std::mt19937 gen(20261221);
  std::uniform_real_distribution<double> u(0, 1);
  std::exponential_distribution<double> len(1 / 0.05);
  struct SimNode {
    std::vector<int> sons;
    double t = 0;
  };
  std::vector<SimNode> nd(NTIP);
  std::vector<int> free;
  for (int i = 0; i < NTIP; i++) free.push_back(i);
  while (free.size() > 3) {
    SimNode a;
    for (int k = 0; k < 2; k++) {
      const size_t j = static_cast<size_t>(u(gen) * free.size());
      a.sons.push_back(free[j]);
      free.erase(free.begin() + static_cast<long>(j));
    }
    nd.push_back(a);
    free.push_back(static_cast<int>(nd.size()) - 1);
  }
  nd.push_back(SimNode{free, 0});
  for (auto& n : nd) n.t = len(gen) + 1e-4;

  Simulated s;
  for (int i = 0; i < NTIP; i++) s.names.push_back("S" + std::to_string(i + 1));
  std::vector<std::string> state(nd.size(), std::string(NSITE, 'T'));
  const char* letters = "TCAG";
  EigenTN93(HKY85, KAPPA, KAPPA, PI, &nRoots, Root, Cijk);
  const int root = static_cast<int>(nd.size()) - 1;
  for (int h = 0; h < NSITE; h++) {
    const double r = u(gen);
    state[root][h] = letters[r < PI[0] ? 0 : r < PI[0] + PI[1] ? 1 : r < 1 - PI[3] ? 2 : 3];
  }
  std::function<std::string(int)> walk = [&](int v) -> std::string {
    std::string out;
    if (v < NTIP) {
      out = s.names[v];
    } else {
      out = "(";
      for (size_t k = 0; k < nd[v].sons.size(); k++) {
        const int c = nd[v].sons[k];
        double P[16];
        PMatCijk(P, nd[c].t);
        for (int h = 0; h < NSITE; h++) {
          const int i = static_cast<int>(std::string(letters).find(state[v][h]));
          double r = u(gen);
          int j = 0;
          while (j < 3 && r >= P[i * 4 + j]) r -= P[i * 4 + j++];
          state[c][h] = letters[j];
        }
        out += (k ? "," : "") + walk(c);
      }
      out += ")";
    }
    if (v != root) out += ":" + std::to_string(nd[v].t);
    return out;
  };
  s.newick = walk(root) + ";";
  for (int i = 0; i < NTIP; i++) s.seqs.push_back(state[i]);
  return s;
}

const Simulated& Data() {
  static const Simulated s = Simulate();
  return s;
}

// Puts the simulated data and tree into the program's records and sets up
// HKY85 for a fit by method; returns x at the starting point.
std::vector<double> Prepare(int method, double alpha) {
  const Simulated& s = Data();
  ResetSettings();
  noisy = 0;
  com.ns = NTIP;
  com.ls = NSITE;
  com.cleandata = 1;
  com.seqname = s.names;
  com.seqdata.assign(NTIP, {});
  for (int j = 0; j < NTIP; j++) com.seqdata[j].assign(s.seqs[j].begin(), s.seqs[j].end());
  com.ngene = 1;
  com.pose.assign(NSITE, 0);
  for (int g = 0; g < NGENE; g++) com.rgene[g] = 1;
  RemoveIndel();
  for (int j = 0; j < NTIP; j++) ConvertSequence(com.seqdata[j].data(), com.ls, 1, 0);
  CountPatterns();
  std::string text = s.newick;
  FILE* f = fmemopen(text.data(), text.size(), "r");
  int haslength = 0, haslabel = 0;
  ReadTreeP(f, haslength, haslabel, 0, 1);
  fclose(f);
  com.ncatG = alpha > 0 ? 4 : 1;
  cond.conPPerCat = 0;
  AllocateConditionals(com.ns, com.npatt, com.cleandata, com.ncatG);
  AllocatefhK(com.ncatG, com.npatt);
  conPValid.assign(static_cast<size_t>(tree.nnode), 0);
  com.sspace = 8000000;
  com.model = HKY85;
  com.method = method;
  com.fix_blength = 1;
  com.fix_kappa = 0;
  com.kappa = 2;
  com.alpha = alpha;
  com.fix_alpha = alpha > 0 ? 0 : 1;
  com.nalpha = alpha > 0;
  for (int j = 0; j < 4; j++) com.pi[j] = PI[j];
  std::vector<double> x(NP, 0.0);
  int fromFile = 0;
  SetupParameters(x.data(), &fromFile);
  AssignConP(cond.conP1.data());
  for (int i = 0; i < com.ntime; i++) x[i] = 0.1;
  x[com.ntime] = 2;
  return x;
}

void Fit(benchmark::State& state, int method, double alpha) {
  double lnL = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<double> x = Prepare(method, alpha);
    const int np = com.np;
    std::vector<double> xb(2 * static_cast<size_t>(np));
    ParameterBounds(np, reinterpret_cast<double(*)[2]>(xb.data()));
    std::vector<double> space(static_cast<size_t>(MinimiserSpaceDoubles(np)) + tree.nnode);
    state.ResumeTiming();
    lnL = lnLFunction(x.data(), np);
    if (method == 1)
      minB(nullptr, &lnL, x.data(), xb.data(), 1e-8, space.data());
    else
      ming2(nullptr, &lnL, lnLFunction, x.data(), xb.data(), space.data(), 1e-8, np);
  }
  state.counters["lnL"] = -lnL;
  state.counters["patterns"] = com.npatt;
  printf("method %d%s: lnL = %.6f\n", method, alpha > 0 ? " +G4" : "", -lnL);
}

void BM_FitMethod0(benchmark::State& state) { Fit(state, 0, 0); }
BENCHMARK(BM_FitMethod0)->Unit(benchmark::kSecond)->Iterations(1);

void BM_FitMethod1(benchmark::State& state) { Fit(state, 1, 0); }
BENCHMARK(BM_FitMethod1)->Unit(benchmark::kSecond)->Iterations(3);

// The same with discrete gamma (4 categories, alpha estimated from 0.5).
void BM_FitMethod1Gamma(benchmark::State& state) { Fit(state, 1, 0.5); }
BENCHMARK(BM_FitMethod1Gamma)->Unit(benchmark::kSecond)->Iterations(3);

// IQ-TREE 2 on the same fit, run from a fixed directory with fixed
// arguments. Its log-likelihood is read back from its report.
void IqTree2(benchmark::State& state, const std::string& model) {
  const Simulated& s = Data();
  const std::string dir = "/tmp/tavorn_minbranch_bench";
  if (std::system(("mkdir -p " + dir).c_str()) != 0) {
    state.SkipWithError("no work directory");
    return;
  }
  {
    std::ofstream a(dir + "/sim.phy"), t(dir + "/sim.tre");
    a << NTIP << " " << NSITE << "\n";
    for (int i = 0; i < NTIP; i++) a << s.names[i] << "  " << s.seqs[i] << "\n";
    // The same starting point as ours: every branch 0.1.
    std::string nw = s.newick;
    std::string out;
    for (size_t i = 0; i < nw.size(); i++) {
      if (nw[i] != ':') {
        out += nw[i];
        continue;
      }
      out += ":0.1";
      while (i + 1 < nw.size() && nw[i + 1] != ',' && nw[i + 1] != ')') i++;
    }
    t << out << "\n";
  }
  // IQ-TREE's frequency order is A C G T.
  const std::string cmd = "cd " + dir + " && iqtree2 -s sim.phy -te sim.tre -m '" + model +
                          "' -nt 1 -redo -quiet -pre fit >/dev/null 2>&1";
  double lnL = 0;
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("iqtree2 did not run");
      return;
    }
  }
  std::ifstream r(dir + "/fit.iqtree");
  std::string line;
  while (std::getline(r, line))
    if (line.rfind("Log-likelihood of the tree:", 0) == 0) lnL = std::stod(line.substr(27));
  state.counters["lnL"] = lnL;
  printf("IQ-TREE 2 %s: lnL = %.4f\n", model.c_str(), lnL);
}

void BM_FitIqTree2(benchmark::State& state) { IqTree2(state, "HKY+F{0.2,0.2,0.3,0.3}"); }
BENCHMARK(BM_FitIqTree2)->Unit(benchmark::kSecond)->Iterations(3);

void BM_FitIqTree2Gamma(benchmark::State& state) { IqTree2(state, "HKY+F{0.2,0.2,0.3,0.3}+G4"); }
BENCHMARK(BM_FitIqTree2Gamma)->Unit(benchmark::kSecond)->Iterations(3);

}  // namespace
