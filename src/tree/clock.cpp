#include "tree/clock.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/com.h"
#include "core/runstate.h"
#include "data/distances.h"
#include "tree/lsdistance.h"
#include "tree/startlengths.h"
#include "tree/tree.h"
#include "util/error.h"
#include "util/log.h"
#include "util/timer.h"

ClockRecord clk;

namespace {

bool Calibrated(int i) { return nodes[i].fossil != 0; }

// Youngest ages a calibration may fix, in the time unit of the tree: the
// README's range is 0.00001 to 10.
constexpr double MIN_FOSSIL_AGE = 0.00001;

std::string Age(double a) {
  char buf[40];
  snprintf(buf, sizeof buf, "%g", a);
  return buf;
}

// Number of node ages that are parameters: the uncalibrated interior nodes,
// and a root that is a tip (a tree rooted at a sequence). The branch-class
// rates start right after them.
int FreeAgeCount() { return tree.nnode - com.ns - clk.nfossil + (tree.root < com.ns); }

// Least-squares branch lengths fitted to the pairwise distances replace the
// random start of small unclocked trees. Returns 0 when x was replaced, -1
// when there is no distance matrix for the current data set, or its
// distances are too large to fit.
int LeastSquaresStart(double* x) {
  const size_t npair = static_cast<size_t>(com.ns) * static_cast<size_t>(com.ns - 1) / 2;
  if (com.ns < 2 || dist.SeqDistance.size() != npair || dist.ancestor.size() != npair) return -1;
  // Distances beyond any branch length (a tiny gamma shape blows them up to
  // 1e60 and more) leave the least-squares system singular: keep the
  // random start.
  for (double d : dist.SeqDistance)
    if (!(d <= 1000)) return -1;
  double ss = 0;
  LSDistance(&ss, x, [](double* p, int) { return TimesInRange(p); });
  return 0;
}

// Larger trees start from the changes of a parsimony reconstruction on each
// branch: linear in the tree's size, where the least-squares fit is
// quadratic in memory (the distance matrix) and time. Measured with HKY85+G4
// on simulated data, CPU time against a fit from the tree's own (true)
// lengths, medians: 123 x 1606 1.03x (random lengths 1.31x), 200 x 5000
// 0.97x (0.92x), 1000 x 5000 1.21x (1.24x), 3000 x 100 0.91x (1.04x), and
// unlike random lengths the same maximum from every seed. Lengths from the
// distances of the nearest tips on each side by the four-point rule (also
// linear) were twice as far from the true lengths. The random numbers are
// drawn before all the same, so that what follows them in the stream is what
// it was. A branch without a change starts at PARSIMONY_LEAST, one whose
// changes saturate the correction at PARSIMONY_MOST.
constexpr double PARSIMONY_LEAST = 1e-6;
constexpr double PARSIMONY_MOST = 5;
void ParsimonyStart(double* x) {
  if (com.npatt <= 0 || com.ls <= 0 || com.seqtype != 0) return;
  ParsimonyLengths(x, PARSIMONY_LEAST, PARSIMONY_MOST);
}

// Sampling date after the first "@" of a name; false when there is none.
// A text after "@" that does not start with a finite number ends the run.
bool TipDateOfName(const std::string& name, double* date) {
  size_t at = name.find('@');
  if (at == std::string::npos) return false;
  const char* s = name.c_str() + at + 1;
  char* end = nullptr;
  double d = std::strtod(s, &end);
  if (end == s || !std::isfinite(d))
    FatalError("tip date is not a number in sequence name " + name);
  if (std::strchr(end, '@'))
    FatalError("sequence name " + name +
               " holds more than one date ('@'): give one sampling date, after one '@'");
  // Beyond this the date range overflows or the printed dates run to
  // hundreds of digits; no calendar needs it.
  constexpr double LATEST = 1e12;
  if (d > LATEST) {
    char msg[120];
    snprintf(msg, sizeof msg, " is above %g", LATEST);
    FatalError("tip date of sequence " + name + msg);
  }
  *date = d;
  return true;
}

// Walk of ProportionsToAges; k is the position of the next proportion.
void PlaceAges(int a, const double* x, int& k) {
  for (int j = 0; j < nodes[a].nson; j++) {
    int s = nodes[a].sons[j];
    if (nodes[s].nson == 0) continue;
    if (!clk.absoluteTime) {
      nodes[s].age = x[k++] * nodes[a].age;
    } else if (!Calibrated(s)) {
      double lo = clk.minAge[s];
      nodes[s].age = lo + x[k++] * (nodes[a].age - lo);
    }
    PlaceAges(s, x, k);
  }
}

}  // namespace

std::vector<int> AgeParameterOrder() {
  std::vector<int> order;
  if (!Calibrated(tree.root)) order.push_back(tree.root);
  for (int i = com.ns; i < tree.nnode; i++)
    if (i != tree.root && !Calibrated(i)) order.push_back(i);
  return order;
}

std::string NodeLabel(int i, bool numbered) {
  auto name = [](int j) {
    return j >= 0 && static_cast<size_t>(j) < com.seqname.size()
               ? com.seqname[static_cast<size_t>(j)]
               : std::to_string(j + 1);
  };
  if (i < com.ns || nodes[i].nson == 0) return "tip " + name(i);
  auto tipOf = [](int v, bool last) {
    while (v >= com.ns && nodes[v].nson > 0) v = nodes[v].sons[last ? nodes[v].nson - 1 : 0];
    return v;
  };
  const std::string clade = "the ancestor of " + name(tipOf(nodes[i].sons[0], false)) + " and " +
                            name(tipOf(nodes[i].sons[nodes[i].nson - 1], true));
  return numbered ? "node " + std::to_string(i + 1) + " (" + clade + ")" : clade;
}

void CheckClockRoot(int itree) {
  if (com.clock < 1 || com.clock > 4 || com.fix_blength == 2) return;
  const int nson = nodes[tree.root].nson;
  if (nson <= 2) return;
  // Under a clock the root is the oldest node: its place decides every age,
  // and a tree given unrooted has none (its root is where the file's
  // outermost parentheses happen to fall).
  FatalError(
      "clock = " + std::to_string(com.clock) + " needs a rooted tree, and tree " +
      std::to_string(itree + 1) + " of the tree file is unrooted (" + std::to_string(nson) +
      " sons at its root). Root it in the tree file: two groups in the outermost "
      "parentheses, as ((a,b),(c,d)) for (a,b,(c,d)); or fit it without a clock (clock = 0)");
}

void SetupClock(double* x) {
  clk.nfossil = 0;
  clk.TipDate = 0;
  clk.TipDateUnit = 1;
  clk.absoluteTime = 0;

  // 1. Branch lengths fixed: no time parameters. The lengths are taken as
  // they stand in the tree and every branch runs at the base rate 1: a
  // global clock has no rate of its own to fit, and the class of an
  // unlabelled branch is 0 (BranchRate reads the labels).
  if (com.fix_blength == 2) {
    com.ntime = 0;
    run.method = 0;
    if (com.clock >= 1 && com.clock <= 4)
      for (int i = 0; i < tree.nnode; i++)
        if (com.clock == 1 || nodes[i].label < 0) nodes[i].label = 0;
    return;
  }

  // 2. No clock: one free length per branch.
  if (com.clock == 0) {
    com.ntime = tree.nbranch;
    if (com.fix_blength == 1) return;
    for (int i = 0; i < com.ntime; i++) x[i] = 0.01 + 0.1 * RandomUniform();
    if (com.fix_blength == 0 && com.ntime < LS_START_BRANCHES)
      LeastSquaresStart(x);
    else if (com.fix_blength == 0 && com.ntime > LS_START_BRANCHES)
      ParsimonyStart(x);
    return;
  }

  // 3. Branch classes from the labels.
  if (com.clock <= 4) {
    com.nbtype = 1;
    if (com.clock == 1) {
      for (int i = 0; i < tree.nnode; i++) nodes[i].label = 0;
    } else {
      for (int i = 0; i < tree.nnode; i++) {
        if (i == tree.root) continue;
        // An unlabelled branch belongs to class 0, as the tree reader has it;
        // no negative class may reach BranchRate.
        if (nodes[i].label == -1) nodes[i].label = 0;
        int k = static_cast<int>(nodes[i].label) + 1;
        if (k < 1 || k > tree.nbranch - 1)
          FatalError("branch label in the tree. The branch to " + NodeLabel(i) + " is labelled #" +
                     Age(nodes[i].label) + ": branch classes under clock = " +
                     std::to_string(com.clock) + " are #0 to #" + std::to_string(tree.nbranch - 2));
        if (k > com.nbtype) com.nbtype = k;
      }
      std::vector<char> seen(static_cast<size_t>(com.nbtype), 0);
      for (int i = 0; i < tree.nnode; i++)
        if (i != tree.root) seen[static_cast<size_t>(nodes[i].label)] = 1;
      for (int c = 0; c < com.nbtype; c++)
        if (!seen[static_cast<size_t>(c)])
          Log(LogLevel::QUIET, "\nNot all branch labels (0, ..., %d) are found on tree?",
              com.nbtype - 1);
      Log(LogLevel::NORMAL, "\nfound %d branch rates in tree.\n", com.nbtype);
      if (com.nbtype <= 1) FatalError("use clock = 1 or add branch rate labels in tree");
      for (int i = 0; i < tree.nbranch; i++)
        Log(LogLevel::QUIET, "%3.0f", nodes[tree.branches[i][1]].label);
      Log(LogLevel::QUIET, "\n");
    }
  }

  // 4. Calibrations.
  double maxage = 0;
  for (int i = com.ns; i < tree.nnode; i++) {
    if (!Calibrated(i)) continue;
    clk.nfossil++;
    if (nodes[i].age > maxage) maxage = nodes[i].age;
  }
  if (clk.nfossil > 0 && maxage > 10)
    FatalError("Change time unit so that fossil dates fall in (0.00001, 10).");
  // An age of 0 (or next to it) puts the node among the tips: branches of
  // length 0 below it, no time to fit.
  for (int i = com.ns; i < tree.nnode; i++)
    if (Calibrated(i) && !(nodes[i].age >= MIN_FOSSIL_AGE))
      FatalError("the calibration of " + NodeLabel(i) + " fixes its age at " + Age(nodes[i].age) +
                 ": calibrated ages must lie in (0.00001, 10); change the time unit or the age");

  // 5, 6. Tip dates and the time scale.
  ReadTipDates();
  clk.absoluteTime = (clk.TipDate != 0 || clk.nfossil > 0);
  if (com.clock >= 5 && !clk.absoluteTime)
    FatalError(
        "needs fossil calibrations: give at least one node of the master tree an age, as in "
        "(a,b)@0.06");

  // 7. Number of time parameters.
  int nage = FreeAgeCount();
  com.ntime = nage + clk.absoluteTime + (com.nbtype - 1);
  if (com.clock == 3) com.ntime += (com.ngene - 1) * (com.nbtype - 1);

  // 8. Lower bounds of the ages.
  if (clk.absoluteTime) {
    clk.minAge.assign(static_cast<size_t>(tree.nnode), 0.0);
    SetMinAges(tree.root);
  }

  // 9. Initial values.
  int k = 0;
  if (!Calibrated(tree.root)) {
    double u = RandomUniform();
    x[0] = clk.absoluteTime ? (u + 1.2) * nodes[tree.root].age : 0.5 * u + 0.1;
    k = 1;
  }
  for (; k < nage; k++) x[k] = 0.5 * RandomUniform() + 0.4;
  for (; k < com.ntime; k++) x[k] = 0.1 * (RandomUniform() + 0.5);
}

int ReadTipDates() {
  clk.TipDate = 0;
  clk.TipDateUnit = 1;
  int ndated = 0;
  double latest = 0, earliest = 0;
  for (int j = 0; j < com.ns; j++) {
    nodes[j].age = 0;
    double d;
    if (!TipDateOfName(com.seqname[static_cast<size_t>(j)], &d)) continue;
    if (d < 0)
      FatalError("tip date<0: sequence " + com.seqname[static_cast<size_t>(j)] + " has date " +
                 Age(d) + "; sampling dates must be 0 or more");
    nodes[j].age = d;
    if (ndated == 0 || d > latest) latest = d;
    if (ndated == 0 || d < earliest) earliest = d;
    ndated++;
  }
  if (ndated == 0) return 0;
  if (ndated < com.ns)
    for (int j = 0; j < com.ns; j++)
      if (com.seqname[static_cast<size_t>(j)].find('@') == std::string::npos)
        FatalError("TipDate model: each sequence must have a date: sequence " +
                   com.seqname[static_cast<size_t>(j)] + " has none (give it as name@date)");
  if (ndated < com.ns) FatalError("TipDate model: each sequence must have a date");

  clk.TipDate = latest;
  clk.TipDateUnit = 5 * (latest - earliest);
  if (clk.TipDateUnit == 0)
    FatalError("All sequences of the same age? Every sequence has the date " + Age(latest) +
               ": tip dating needs different dates, or take the dates out of the names");
  for (int i = 0; i < tree.nnode; i++)
    if (i < com.ns || Calibrated(i)) nodes[i].age = (clk.TipDate - nodes[i].age) / clk.TipDateUnit;
  Log(LogLevel::NORMAL, "\nTipDate model: Date range: (%.2f, %.2f), (0, %.2f) after scaling\n",
      latest, earliest, (latest - earliest) / clk.TipDateUnit);
  return 1;
}

void SetMinAges(int inode) {
  Node& a = nodes[inode];
  double m = 0;
  for (int j = 0; j < a.nson; j++) {
    int s = a.sons[j];
    if (nodes[s].nson > 0) SetMinAges(s);
    if (nodes[s].age > m) m = nodes[s].age;
  }
  if (a.fossil) {
    if (m > a.age) {
      for (int j = 0; j < a.nson; j++)
        if (nodes[a.sons[j]].age == m)
          Log(LogLevel::QUIET, "\n%s is calibrated at age %s, younger than %s (age %s) below it.\n",
              NodeLabel(inode).c_str(), Age(a.age).c_str(), NodeLabel(a.sons[j]).c_str(),
              Age(m).c_str());
      FatalError("age in tree is in conflict.");
    }
    // A son as old as its father leaves a branch of length 0 fixed by the
    // calibrations: no clock can run along it.
    if (m == a.age)
      for (int j = 0; j < a.nson; j++)
        if (nodes[a.sons[j]].age == m)
          FatalError(NodeLabel(inode) + " is calibrated at age " + Age(a.age) +
                     ", the age of its son " + NodeLabel(a.sons[j]) +
                     ": a node must be older than its sons; change one of the ages");
  } else {
    a.age = m;
  }
  clk.minAge[static_cast<size_t>(inode)] = a.age;
}

void ProportionsToAges(int inode, const double* x) {
  int k = 0;
  PlaceAges(inode, x, k);
}

int SetBranchLengths(const double* x) {
  if (com.clock == 0) {
    for (int i = 0; i < tree.nnode; i++)
      if (i != tree.root) nodes[i].branch = x[nodes[i].ibranch];
  } else {
    if (clk.agesAsParameters) {
      std::vector<int> order = AgeParameterOrder();
      for (size_t k = 0; k < order.size(); k++) nodes[order[k]].age = x[k];
    } else {
      int k = 0;
      if (!Calibrated(tree.root)) nodes[tree.root].age = x[k++];
      ProportionsToAges(tree.root, x + k);
    }
    for (int i = 0; i < tree.nnode; i++)
      if (i != tree.root) nodes[i].branch = nodes[nodes[i].father].age - nodes[i].age;
  }
  for (int i = 0; i < tree.nnode; i++)
    if (i != tree.root && nodes[i].branch < -1e-5) return -1;
  return 0;
}

void SetTimeBounds(double (*xb)[2]) {
  if (com.clock == 0) {
    for (int i = 0; i < com.ntime; i++) {
      xb[i][0] = tree.branches[i][1] < com.ns ? 4e-6 : 1e-8;
      xb[i][1] = 50;
    }
    return;
  }
  if (com.ntime <= 0) return;
  int k = 0;
  xb[0][0] = 4e-6;
  xb[0][1] = 50;
  if (!Calibrated(tree.root)) {
    if (clk.absoluteTime) xb[0][0] = clk.minAge[static_cast<size_t>(tree.root)];
    k = 1;
  }
  int nage = FreeAgeCount();
  for (; k < nage; k++) {
    xb[k][0] = 1e-6;
    xb[k][1] = 0.999999;
  }
  for (; k < com.ntime; k++) {
    xb[k][0] = 0.0001;
    xb[k][1] = 99;
  }
}

double BranchRate(int igene, int ibrate, const double* x, int* ix) {
  const int k0 = FreeAgeCount(), at = clk.absoluteTime;
  // A class rate lies in the time block; with the branch lengths fixed that
  // block is empty and every class runs at the base rate 1.
  auto inblock = [&](int p) { return p >= k0 && p < com.ntime; };
  auto classrate = [&](int p) { return inblock(p) ? x[p] : 1.0; };
  const double b = at ? classrate(k0) : 1;
  const int generate = com.ntime + igene - 1;  // position of gene igene's rate
  const int ownclass = k0 + at + ibrate - 1;   // position of class ibrate's rate in gene 0
  int pos = -1;
  double r = b;

  // Gene rates held fixed (none in x): a gene runs at its fixed rate times
  // the rates of the first gene; under clock 3 only its class 0 does, its
  // other classes keep their own parameters.
  if (igene >= 1 && igene > com.nGeneRates && com.clock <= 3 && (com.clock <= 2 || ibrate == 0)) {
    r = com.rgene[igene] * BranchRate(0, ibrate, x, &pos);
    if (com.rgene[igene] != 1) pos = -1;
    if (ix) *ix = pos;
    return r;
  }

  if (com.clock >= 4 || (igene == 0 && ibrate == 0)) {
    // Clock 4 gives every branch the base rate, whatever its class and gene.
    pos = at ? k0 : -1;
  } else if (com.clock == 1) {
    // One rate for every branch: only a gene's own rate differs from b.
    if (igene >= 1) r = x[pos = generate];
  } else if (com.clock == 2) {
    if (igene == 0)
      r = classrate(pos = ownclass);
    else
      r = x[generate] * (ibrate == 0 ? b : classrate(ownclass));
  } else if (igene >= 1 && ibrate == 0) {  // clock 3
    r = x[pos = generate];
  } else {
    pos = k0 + at + igene * (com.nbtype - 1) + ibrate - 1;
    r = classrate(pos);
  }
  if (pos >= 0 && pos != generate && !inblock(pos)) pos = -1;
  if (ix) *ix = pos;
  return r;
}

void PrintRatesAndTimes(FILE* fout, const double* x, const double* var) {
  const double s = clk.TipDate != 0 ? clk.TipDateUnit : 1;
  const int np = com.np;
  const bool se = com.getSE && var != nullptr;
  auto sd = [&](int k) { return std::sqrt(var[static_cast<size_t>(k) * np + k]); };
  // A variance of -1 marks an estimate on a bound, -2 one the likelihood is
  // flat in: neither has an SE.
  auto marked = [&](int k) {
    const double v = var[static_cast<size_t>(k) * np + k];
    return v == -1 || v == -2;
  };
  auto mark = [&](int k) { return var[static_cast<size_t>(k) * np + k] == -1 ? "*" : "**"; };

  if (clk.absoluteTime && com.clock < 5) {
    fprintf(fout, "\nSubstitution rate is per time unit\n");
    if (com.nbtype > 1) fprintf(fout, "Rates for branch groups\n");
    for (int g = 0; g < com.ngene; g++) {
      if (com.ngene > 1) fprintf(fout, "Gene %2d: ", g + 1);
      for (int c = 0; c < com.nbtype; c++) {
        int ix = -1;
        fprintf(fout, "%12.6f", BranchRate(g, c, x, &ix) / s);
        if (se && !(com.clock == 2 && com.ngene > 1)) {
          if (ix == -1) FatalError("we are in trouble. k should not be -1 here.");
          if (marked(ix))
            fprintf(fout, " %s", mark(ix));
          else
            fprintf(fout, " +- %8.6f", sd(ix) / s);
        }
      }
      fprintf(fout, "\n");
    }
  } else if (com.clock == 2) {
    fprintf(fout, "rates for branches:    1");
    for (int k = FreeAgeCount(); k < com.ntime; k++) fprintf(fout, " %8.5f", x[k]);
  }

  if (!clk.absoluteTime) return;
  fprintf(fout, "\nNodes and Times\n");
  fprintf(fout,
          "(Kernnode: tips keep their index; interior nodes count down from the root, which has "
          "the highest.)\n\n");

  // Position of each uncalibrated interior node's age among the parameters.
  std::vector<int> agepos(static_cast<size_t>(tree.nnode), -1);
  std::vector<int> order = AgeParameterOrder();
  for (size_t k = 0; k < order.size(); k++)
    agepos[static_cast<size_t>(order[k])] = static_cast<int>(k);

  const bool dated = clk.TipDate != 0;
  for (int i = dated ? 0 : com.ns; i < tree.nnode; i++) {
    int alt = i < com.ns ? i : com.ns + tree.nnode - 1 - i;
    int k = agepos[static_cast<size_t>(i)];
    if (dated) {
      fprintf(fout, "Node %3d (Kernnode %3d) Time %7.2f ", i + 1, alt,
              clk.TipDate - nodes[i].age * s);
      if (se && k >= 0 && marked(k))
        fprintf(fout, " %s", mark(k));
      else if (se && k >= 0)
        fprintf(fout, " +- %6.2f", sd(k) * s);
    } else {
      fprintf(fout, "Node %3d (Kernnode %3d) Time %9.5f", i + 1, alt, nodes[i].age);
      if (se && k >= 0 && marked(k)) {
        fprintf(fout, " %s", mark(k));
      } else if (se && k >= 0) {
        fprintf(fout, " +- %7.5f", sd(k));
        if (std::fabs(x[k] - nodes[i].age) > 1e-5) FatalError("node order wrong.");
      }
    }
    fprintf(fout, "\n");
  }
}

int TimesInRange(const double* x) {
  for (int i = 0; i < com.ntime; i++)
    if (x[i] < 4e-7 || x[i] > 99) return -1;
  return 0;
}

void ClampToBounds(int n, double* x, const double (*xb)[2]) {
  // The margins move a value towards the inside of its interval, also for
  // negative bounds (log-ratio frequencies, rho), where a plain 1.05 x lower
  // would lie outside.
  auto inner = [](double bound, double f) { return bound >= 0 ? bound * f : bound / f; };
  for (int i = com.ntime; i < n; i++) {
    double lo = inner(xb[i][0], 1.05), up = inner(xb[i][1], 1 / 1.05);
    if (x[i] < lo) x[i] = lo;
    if (x[i] > up) x[i] = up;
  }
  for (int i = 0; i < n; i++) {
    if (x[i] < xb[i][0]) x[i] = inner(xb[i][0], 1.2);
    if (x[i] > xb[i][1]) x[i] = inner(xb[i][1], 0.8);
  }
}
