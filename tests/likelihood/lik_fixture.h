// Shared set-up of the likelihood tests: an alignment of tests/data in the
// one-line-per-sequence layout read into com and compressed into patterns,
// a tree in parenthesis notation read into the node records, and a fixed
// model whose -lnL is evaluated through the parameter set-up.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/com.h"
#include "data/patterns.h"
#include "likelihood/conditional.h"
#include "likelihood/lfun.h"
#include "likelihood/parameters.h"
#include "likelihood/treescore.h"
#include "tree/clock.h"
#include "tree/conversions.h"
#include "tree/tree.h"
#include "tree/treeread.h"
#include "util/alphabet.h"

namespace likfix {

inline std::string DataPath(const std::string& name) {
  return std::string(TAVORN_SOURCE_DIR) + "/tests/data/" + name;
}

inline std::string ReadText(const std::string& name) {
  std::ifstream f(DataPath(name));
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Puts the sequences into com and compresses them into patterns. genes:
// site counts of consecutive genes (empty: one gene). With cleandata the
// columns with gaps or ambiguities are removed and the tips encoded.
inline void LoadSequences(const std::vector<std::string>& names,
                          const std::vector<std::string>& seqs, int cleandata,
                          std::vector<int> genes = {}) {
  ResetSettings();
  noisy = 0;
  const int ns = static_cast<int>(names.size()), ls = static_cast<int>(seqs[0].size());
  com.ns = ns;
  com.ls = ls;
  com.cleandata = cleandata;
  com.seqname = names;
  com.seqdata.assign(ns, {});
  for (int j = 0; j < ns; j++) com.seqdata[j].assign(seqs[j].begin(), seqs[j].end());
  if (genes.empty()) genes = {ls};
  com.ngene = static_cast<int>(genes.size());
  com.pose.assign(ls, 0);
  for (int g = 0, h = 0; g < com.ngene; g++)
    for (int i = 0; i < genes[g]; i++) com.pose[h++] = g;
  for (int g = 0; g < NGENE; g++) com.rgene[g] = 1;
  if (cleandata) {
    RemoveIndel();
    for (int j = 0; j < ns; j++) ConvertSequence(com.seqdata[j].data(), com.ls, 1, 0);
  }
  CountPatterns();
}

// Reads "ns ls" and ns lines "name sequence" from tests/data/name.
inline void LoadAlignment(const std::string& name, int cleandata, std::vector<int> genes = {}) {
  std::istringstream in(ReadText(name));
  int ns = 0, ls = 0;
  in >> ns >> ls;
  ASSERT_GT(ns, 0);
  std::vector<std::string> names(ns), seqs(ns);
  for (int j = 0; j < ns; j++) in >> names[j] >> seqs[j];
  LoadSequences(names, seqs, cleandata, genes);
}

// Reads one tree into tree/nodes and gives the stores their blocks.
inline void LoadTree(const std::string& newick) {
  std::string text = newick;
  FILE* f = fmemopen(text.data(), text.size(), "r");
  ASSERT_NE(f, nullptr);
  int haslength = 0, haslabel = 0;
  ASSERT_EQ(ReadTreeP(f, haslength, haslabel, 0, 1), 0);
  fclose(f);
  AllocateConditionals(com.ns, com.npatt, com.cleandata, com.ncatG);
  AllocatefhK(com.ncatG, com.npatt);
  conPValid.assign(static_cast<size_t>(tree.nnode), 0);
  InitTipConditionals();
  AssignConP(cond.conP1.data());
}

// A fixed model: branch lengths from the tree, parameters given.
struct Model {
  int model = JC69;
  std::vector<double> rates;  // kappa, kappa1 kappa2, or the REV/UNREST rates
  double pi[4] = {0.25, 0.25, 0.25, 0.25};
  double alpha = 0;
  int ncatG = 4;
};

// Runs the parameter set-up on the settings in com and writes the rates of
// m into the rate block of x.
inline std::vector<double> SetUpKeeping(const Model& m) {
  std::vector<double> x(NP, 0.0);
  int fromFile = 0;
  SetupParameters(x.data(), &fromFile);
  for (size_t i = 0; i < m.rates.size() && static_cast<int>(i) < com.nrate; i++)
    x[com.ntime + com.nGeneRates + i] = m.rates[i];
  return x;
}

// Sets com for m, runs the parameter set-up with every rate parameter in x
// and returns x (np entries).
inline std::vector<double> SetUp(const Model& m) {
  com.model = m.model;
  com.fix_blength = 2;
  com.method = 0;
  com.clock = 0;
  com.nhomo = 0;
  com.fix_kappa = m.rates.empty() ? 1 : 0;
  com.kappa = m.rates.empty() ? 1 : m.rates[0];
  com.alpha = m.alpha;
  com.fix_alpha = 1;
  com.nalpha = 0;
  com.ncatG = m.alpha > 0 ? m.ncatG : 1;
  com.fix_rho = 1;
  com.rho = 0;
  for (int j = 0; j < 4; j++) com.pi[j] = m.pi[j];
  if (m.model == REVu || m.model == UNRESTu) com.nrate = static_cast<int>(m.rates.size());
  if (ratecat.fhK.size() < static_cast<size_t>(com.ncatG) * com.npatt)
    AllocatefhK(com.ncatG, com.npatt);
  return SetUpKeeping(m);
}

// The log-likelihood of the loaded data and tree under m.
inline double LogLikelihood(const Model& m) {
  std::vector<double> x = SetUp(m);
  return -lnLFunction(x.data(), com.np);
}

}  // namespace likfix
