#include "driver/run.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "ancestral/ancestral.h"
#include "core/com.h"
#include "data/distances.h"
#include "data/frequencies.h"
#include "data/patterns.h"
#include "data/seqread.h"
#include "driver/cmdline.h"
#include "driver/controlfile.h"
#include "driver/controlfile_options.h"
#include "driver/modeltest.h"
#include "driver/runfiles.h"
#include "driver/treesteps.h"
#include "driver/usage.h"
#include "likelihood/conditional.h"
#include "likelihood/lfun.h"
#include "likelihood/parameters.h"
#include "likelihood/summary.h"
#include "multilocus/dating.h"
#include "numerics/minimiser.h"
#include "report/report.h"
#include "search/search.h"
#include "search/support.h"
#include "tree/clock.h"
#include "tree/tree.h"
#include "tree/treewrite.h"
#include "util/error.h"
#include "util/files.h"
#include "util/interrupt.h"
#include "util/progress.h"
#include "util/store.h"
#include "util/threads.h"
#include "util/timer.h"

namespace {

constexpr size_t SCRATCH_BYTES = 8000000;

// The files the run keeps open besides those in com.
struct RunFiles {
  // Options the analysis of a data set settles for itself (cleandata,
  // nalpha, Mgene) or moves (the estimates left in alpha, kappa, rho;
  // fix_blength 1 without lengths in the tree becomes 0), as the control
  // file gave them.
  struct {
    int cleandata = 0, nalpha = 0, Mgene = 0, fix_blength = 0;
    double alpha = 0, kappa = 0, rho = 0;
  } given;
  FILE* fout = nullptr;        // main output file
  FILE* fseq = nullptr;        // sequence file, open while data sets are read
  FILE* fin = nullptr;         // "in.tavorn", or null when absent
  FILE* fpair[1] = {nullptr};  // pair-distance files: "2base.t"
  uint32_t seed = 0;           // the run's seed
  // Sizes in bytes of the tip and pattern-likelihood stores last allocated
  // (0 while none was).
  size_t conP0Bytes = 0;
  size_t fhKBytes = 0;
};

// Entries of a size that may come out negative for meaningless settings.
size_t Count(long long n) { return n > 0 ? static_cast<size_t>(n) : 0; }

// The checks of the options that depend on the data, and the settling of
// nalpha and Mgene.
void CheckDataOptions() {
  if (com.coding && (com.ls % 3 != 0 || (com.ngene != 1 && com.ngene != 3)))
    FatalError("this is not a coding sequence.  Remove icode?");
  if (com.Mgene && com.ngene == 1) FatalError("option Mgene for 1 gene?");
  if (com.ngene > 1 && com.nhomo > 1) FatalError("nhomo for mutliple genes?");
  if (com.nalpha && (com.alpha == 0 || com.ngene == 1 || com.fix_alpha)) FatalError("Malpha");
  if (com.nalpha > 1 && com.rho != 0) FatalError("Malpha or rho");

  if (com.alpha == 0)
    com.nalpha = 0;
  else
    com.nalpha = com.nalpha ? com.ngene : !com.fix_alpha;
  if (com.Mgene == 1) com.nalpha = !com.fix_alpha;

  if (com.ngene == 1) {
    com.Mgene = 0;
  } else {
    if (com.Mgene > 1 && com.nhomo > 1) FatalError("nhomo does not work with Mgene options");
    int m = com.model, g = com.Mgene;
    if ((g >= 2 && m == JC69) || (g >= 3 && m == F81) || ((g == 2 || g == 4) && m == K80) ||
        (g >= 2 && (m == UNREST || m == UNRESTu)))
      FatalError("model || Mgene");
  }
}

// A gamma shape below the smallest one a fit may reach spreads the rates of
// the categories over hundreds of orders of magnitude: the distances and the
// likelihood overflow, or the gamma quantiles cannot be computed.
void CheckGammaShape(const std::string& ctlf) {
  constexpr double SMALLEST = 0.005;
  if (com.alpha > 0 && com.alpha < SMALLEST) {
    char msg[200];
    snprintf(msg, sizeof msg, "alpha = %g in %s is below %g, the smallest gamma shape taken",
             com.alpha, ctlf.c_str(), SMALLEST);
    FatalError(msg);
  }
}

// The heading line of the results of a data set.
void WriteHeading(FILE* fout) {
  fprintf(fout, "\nTAVORN (in %s)  %s  %s ", TAVORN_VERSION, com.seqf.c_str(),
          ModelNames[com.model]);
  if (com.clock) fprintf(fout, " %s ", ClockNames[com.clock]);
  if (com.nparK == 0 && com.alpha != 0 && com.rho != 0) fprintf(fout, "  Auto-");
  if (com.alpha != 0) fprintf(fout, "dGamma (ncatG=%d)", com.ncatG);
  if (com.nalpha > 1) fprintf(fout, "(%d gamma)", com.nalpha);
  if (com.ngene > 1) fprintf(fout, " (%d genes: %s)  ", com.ngene, MgeneNames[com.Mgene]);
  if (com.nhomo > 1) fprintf(fout, "\nNonhomo:%2d  fix_kappa%2d\n", com.nhomo, com.fix_kappa);
  if (com.nparK) {
    if (com.ncatG > 3) printf("\a\n%d rate categories for nonparametric model?\n", com.ncatG);
    fprintf(fout, "\nnparK:%4d  K:%4d\n", com.nparK, com.ncatG);
  }
}

// The per-data-set stores and their size lines.
void AllocateStores(RunFiles& rf) {
  try {
    AllocateConditionals(com.ns, com.npatt, com.cleandata, com.ncatG);
  } catch (const std::exception&) {
    bool tips = com.cleandata == 0 && cond.conP0.size() != Count(com.ns) * Count(com.npatt) * 4;
    FatalError(tips ? "oom conP0" : "oom conP");
  }
  if (com.cleandata == 0) rf.conP0Bytes = ConP0Bytes();
  if (com.alpha != 0 || com.nparK != 0) rf.fhKBytes = AllocatefhK(com.ncatG, com.npatt);
  // 8 bytes of distance and 4 of ancestor per pair: the size of the whole
  // matrix, also for a data set too large to keep it.
  printf("\n%9zu bytes for distance ",
         12 * Count(static_cast<long long>(com.ns) * (com.ns - 1) / 2));
  printf("\n%9zu bytes for conP0\n%9zu bytes for conP1\n", rf.conP0Bytes, ConP1Bytes());
  printf("%9zu bytes for fhK\n%9zu bytes for space\n", rf.fhKBytes, com.sspace);
}

// The analysis chosen by runmode (Mgene = 1: one per gene).
void Dispatch(RunFiles& rf) {
  if (com.Mgene == 1) {
    if (com.RateAncestor) FatalError("When Mgene=1, use RateAncestor = 0.");
    RunSeparateGenes(rf.fout, rf.fpair, com.space);
  } else if (com.runmode == 0) {
    EvaluateTrees(rf.fout);
  } else if (com.runmode == 2) {
    fprintf(com.frst, "%2d", StarSearch(rf.fout, com.space));
  } else if (com.runmode >= 3 && com.search == 1) {
    StrongTreeSearch(rf.fout, com.space);
  } else if (com.runmode == 3) {
    AdditionSearchML(rf.fout, com.space);
  } else if (com.runmode >= 4) {
    NNISearch(rf.fout, com.runmode == 4, com.space);
  }
  // runmode 1 and negative values run no analysis.
}

// One data set: read, checked, summarised and, unless only read, analysed.
// Returns whether it was analysed.
bool AnalyseDataSet(RunFiles& rf, bool analyse) {
  // A data set without sites ends the run in the reader.
  ReadSeq(com.verbose ? rf.fout : nullptr, rf.fseq, com.cleandata);
  if (com.rho != 0 && com.readpattern) FatalError("rho doesn't work with readpattern.");
  if (com.ndata == 1) CloseFile(rf.fseq);

  try {
    AllocateNodes(2 * com.ns - 1);
  } catch (const std::exception&) {
    FatalError("oom");
  }
  CheckDataOptions();
  CheckSearchOptions();
  if (com.modeltest) ChooseModel();
  WriteHeading(rf.fout);

  // The distances are kept only for the least-squares start of the branch
  // lengths. A tree of ns tips has at least ns - 1 branches, so that start
  // never comes on more than LS_START_BRANCHES tips: larger data sets print
  // their distances without keeping the ns^2 / 2 pairs (12 bytes each, 216 MB
  // at 6000 tips).
  const bool keep = com.ns <= LS_START_BRANCHES;
  size_t npair = keep ? Count(static_cast<long long>(com.ns) * (com.ns - 1) / 2) : 0;
  AssignOrFail(dist.SeqDistance, npair, "oom distance&ancestor");
  AssignOrFail(dist.ancestor, npair, "oom distance&ancestor");

  CountFrequencies(rf.fout);
  if (com.Mgene == 3) {
    for (int g = 0; g < com.ngene; g++) std::copy(com.pi, com.pi + 4, com.piGene[g]);
  }
  if (com.model == JC69 && com.readpattern == 0 && com.RateAncestor == 0)
    RecountPatternsJC69(rf.fout);
  AllocateStores(rf);
  PairwiseDistances(rf.fout, rf.fpair[0], com.model, com.alpha);
  if (!analyse) return false;
  SummariseDataSet();
  if (com.modeltest) WriteModelTest(rf.fout);
  BeginSupport(rf.seed);
  Dispatch(rf);
  // tavorn-mpi shares the replicates among its processes (search/support.h).
  RunSupport(rf.fout, runHooks ? 1 : threads::Count(),
             {SummaryFileName("support.tree"), SummaryFileName("boottrees")});
  return true;
}

// The summary of the run for scripts, and the final trees of its fits and
// searches.
void WriteSummaryOfFits() {
  nlohmann::ordered_json j = SummaryJson();
  WriteSummary(SummaryFileName("json"), j);
  WriteSummaryTrees(SummaryFileName("tree"));
  WriteDatedTrees(SummaryFileName("dated.nex"));
  if (com.report) WriteReport(SummaryFileName("html"), std::move(j));
}

// Every option of the table with its value as the run begins.
nlohmann::ordered_json Settings() {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  for (const OptionSpec& o : OptionTable()) {
    if (o.text)
      j[o.key] = com.*o.text;
    else if (o.whole)
      j[o.key] = com.*o.whole;
    else if (o.real)
      j[o.key] = com.*o.real;
    else if (o.wholeOutside)
      j[o.key] = *o.wholeOutside;
    else if (o.realOutside)
      j[o.key] = *o.realOutside;
  }
  return j;
}

void RunDataSets(RunFiles& rf, std::string& ctlf) {
  char timestr[32];
  for (int idata = 0; idata < com.ndata; idata++) {
    CheckInterrupt();
    DataSetTurn turn =
        runHooks ? runHooks->Begin(idata, rf.fout, rf.fpair[0]) : DataSetTurn::Analyse;
    if (turn == DataSetTurn::Stop) break;
    if (com.ndata > 1) {
      printf("\nData set %4d\n", idata + 1);
      fprintf(rf.fout, "\n\nData set %4d\n", idata + 1);
      fprintf(com.frst1, "%4d", idata + 1);
    }
    // Restores the options the file sets before every further data set. The
    // reader sets cleandata to 1 for data without ambiguities; that is a
    // property of one data set, not an option for the next one.
    if (idata) {
      UndoModelChoice();
      com.cleandata = rf.given.cleandata;
      com.nalpha = rf.given.nalpha;
      com.Mgene = rf.given.Mgene;
      com.fix_blength = rf.given.fix_blength;
      com.alpha = rf.given.alpha;
      com.kappa = rf.given.kappa;
      com.rho = rf.given.rho;
      ReadControlFile(ctlf);
    }
    rf.given = {com.cleandata, com.nalpha, com.Mgene, com.fix_blength,
                com.alpha,     com.kappa,  com.rho};
    summary.dataset = idata + 1;
    CheckGammaShape(ctlf.empty() ? "the command line" : ctlf);
    // With streams = 1 (always in tavorn-mpi) a data set is run as if it
    // came first: its random numbers come from a stream of its own, the
    // stores begin at the size of its data and the minimiser with forward
    // differences, so that nothing in it depends on the data sets before it,
    // whichever process fitted them.
    const bool onItsOwn = com.streams || runHooks;
    if (onItsOwn) {
      SeedRandom(DataSetSeed(rf.seed, idata));
      cond.conPPerCat = 0;
      minstate.CentralDifferences = 0;
    }

    bool analysed = AnalyseDataSet(rf, turn == DataSetTurn::Analyse);

    fputc('\n', com.frst);
    if ((idata + 1) % 10 == 0) FlushFile(com.frst);
    // Only a tree search leaves a tree behind to report.
    if (analysed && com.ndata > 1 && com.runmode != 0 && tree.nnode > 0) {
      fputc('\t', com.frst1);
      WriteTreeP(com.frst1, 1, 0);
    }
    fputc('\n', com.frst1);
    FlushFile(com.frst1);

    nodeStore.clear();
    nodeStore.shrink_to_fit();
    nodes = nullptr;
    printf("\nTime used: %s\n", ElapsedTime(timestr));
    if (runHooks) runHooks->End(idata, rf.fout, rf.fpair[0]);
  }
  if (runHooks) runHooks->Finish();
}

}  // namespace

RunHooks* runHooks = nullptr;

int RunProgram(int argc, char* argv[]) {
  StartTimer();
  uint32_t seed = static_cast<uint32_t>(4 * NowSeconds() + 1);
  // TAVORN_SEED repeats a run exactly (the seed it printed, or any other).
  const char* given = getenv("TAVORN_SEED");
  const Arguments args = ReadArguments(argc, argv);
  if (!args.seed.empty()) given = args.seed.c_str();
  if (given) {
    // The seeds printed (as int) and all of uint32_t are taken.
    char* end = nullptr;
    errno = 0;
    long long v = strtoll(given, &end, 10);
    while (end != given && isspace(static_cast<unsigned char>(*end))) end++;
    if (end == given || *end != '\0' || errno == ERANGE || v < INT32_MIN || v > UINT32_MAX)
      FatalError(std::string(args.seed.empty() ? "TAVORN_SEED = " : "--seed ") + given +
                 " is not a seed: use a whole number from -2147483648 to 4294967295");
    seed = static_cast<uint32_t>(v);
  }
  if (runHooks) seed = runHooks->Seed(seed);
  SeedRandom(seed);
  ResetSettings();
  printf("TAVORN in %s\n", TAVORN_VERSION);
  // The seed as the main output's "seed used" line shows it: given back, it
  // repeats the run.
  printf("Seed: %d (TAVORN_SEED or --seed repeats the run)\n", static_cast<int>(seed));
  summary.seed = static_cast<int>(seed);

  // Everything that can be checked is checked before a result file is
  // opened, so that a run refused for its options or files leaves the
  // results of the previous run as they were.
  SetCommandLineOptions(args.options);
  std::string ctlf = args.ctlf;
  if (!args.said.empty()) {
    printf("%s", args.said.c_str());
    // Quiet (noisy = 0) unless asked, with the progress line on a terminal.
    ShowProgressWhenQuiet();
  }
  ReadControlFile(ctlf);
  SetResultPrefix(com.prefix);
  RunFiles rf;
  rf.seed = seed;
  summary.settings = Settings();
  if (com.modeltest) summary.settings["model"] = "test";
  // tavorn-mpi runs every data set on a stream of its own, asked or not (one
  // data set takes the run's seed itself, as without the option).
  if (runHooks && com.ndata > 1) summary.settings["streams"] = 1;
  rf.fseq = CheckRunFiles(ctlf);
  if (!runHooks || runHooks->WritesResults()) LockFolder();
  DeferPlacing();
  // An older summary must not pass for this run's: the run that completes
  // without one of its own (no fit of trees, bootstrap samples) removes it.
  for (const char* ext : {"json", "tree", "dated.nex", "html"})
    RemoveWhenComplete(SummaryFileName(ext));
  ancKept.keep = com.report != 0;

  com.frub = OpenFile(ResultName("rub").c_str(), "w");
  com.frst = OpenFile(ResultName("rst").c_str(), "w");
  com.frst1 = OpenFile(ResultName("rst1").c_str(), "w");

  if (com.runmode != -2) rf.fin = parrec.finitials = OpenFilePlain("in.tavorn", "r");
  if (com.getSE == 2) com.frst2 = OpenFilePlain(ResultName("rst2").c_str(), "w");
  fprintf(com.frst, "Supplemental results for TAVORN\n\nseqf:  %s\ntreef: %s\n", com.seqf.c_str(),
          com.treef.c_str());
  rf.fout = OpenFile(com.outfile, "w");
  KeepWhenIncomplete(rf.fout);
  fprintf(rf.fout, "\nseed used = %d\n", static_cast<int>(seed));
  rf.fpair[0] = OpenFile(ResultName("2base.t").c_str(), "w");

  com.sspace = SCRATCH_BYTES;
  AssignOrFail(com.space, com.sspace, "oom space");

  // The multi-locus analysis reads the master tree and the loci itself.
  if (com.clock == 5 || com.clock == 6) {
    CloseFile(rf.fseq);
    MultiLocusDating(rf.fout);
  } else {
    try {
      RunDataSets(rf, ctlf);
    } catch (...) {
      // A failure after complete fits (in the ancestral reconstruction)
      // keeps the run's files: their summary too.
      if (EveryFileKept()) WriteSummaryOfFits();
      throw;
    }
  }
  // A signal that came during the last steps, which have no check of their own.
  CheckInterrupt();
  WriteSummaryOfFits();

  CloseFile(rf.fseq);
  com.space.clear();
  com.space.shrink_to_fit();
  CloseFile(rf.fout);
  CloseFile(com.frst);
  CloseFile(rf.fpair[0]);
  CloseFile(rf.fin);
  parrec.finitials = nullptr;
  return 0;
}

namespace {

// The model as the command line names it: HKY85+G4.
std::string ModelSaid() {
  std::string m = ModelNames[com.model];
  if (com.alpha != 0) m += "+G" + std::to_string(com.ncatG);
  return m;
}

// What the run did, for the last line.
std::string WhatWasDone() {
  char lnl[64];
  if (com.bootstrap)
    return std::to_string(com.bootstrap) + " bootstrap samples of " + com.seqf + " in " +
           ResultName("boot.txt");
  if (com.clock == LOCI_CLOCK5 || com.clock == LOCI_CLOCK6)
    return "divergence times over the loci (clock = " + std::to_string(com.clock) + ") under " +
           ModelSaid();
  // Every run has its summary records; those of runmode 0 hold the fits.
  if (com.runmode == 0 && !summary.sets.empty()) {
    const SummaryDataSet& first = summary.sets.front();
    const size_t ntree = first.trees.size();
    std::string s =
        ModelSaid() + " on " + std::to_string(ntree) + (ntree == 1 ? " tree" : " trees");
    if (summary.sets.size() > 1) {
      const bool genes = first.gene != 0;
      return s + " in each of " + std::to_string(summary.sets.size()) +
             (genes ? " genes" : " data sets");
    }
    if (ntree == 0) return s;
    size_t best = 0;
    for (size_t i = 1; i < ntree; i++)
      if (first.trees[i].lnL > first.trees[best].lnL) best = i;
    snprintf(lnl, sizeof lnl, "%.6f", first.trees[best].lnL);
    if (ntree == 1) return s + ", lnL = " + lnl;
    return s + ", best lnL = " + lnl + " (tree " + std::to_string(first.trees[best].tree) + ")";
  }
  if (com.runmode >= RUN_NNI_PARSIMONY && com.ndata == 1 && tree.lnL > 0) {
    snprintf(lnl, sizeof lnl, "%.6f", -tree.lnL);
    return std::string(com.search == 1 ? "tree search (SPR and NNI)" : "tree search (NNI)") +
           " under " + ModelSaid() + ", lnL = " + lnl + " of the best tree found";
  }
  if (com.runmode == RUN_STAR || com.runmode == RUN_ADDITION || com.runmode >= RUN_NNI_PARSIMONY)
    return "tree search under " + ModelSaid();
  return "data summary and distances of " + com.seqf;
}

}  // namespace

void PrintDoneLine(FILE* f) {
  const std::vector<std::string> written = FilesWithResults();
  std::vector<std::string> shown;
  for (const std::string& name : {com.outfile, SummaryFileName()})
    if (std::find(written.begin(), written.end(), name) != written.end()) shown.push_back(name);
  std::string where;
  for (const std::string& name : shown) where += (where.empty() ? "" : ", ") + name;
  const size_t more = written.size() - shown.size();
  if (more)
    where +=
        " (and " + std::to_string(more) + " more file" + (more > 1 ? "s" : "") + " listed above)";
  std::string what = WhatWasDone();
  if (com.support)
    what += ", with the supports of " + std::to_string(com.support) + " bootstrap replicates";
  fprintf(f, "\nDone: %s; results in %s.\n", what.c_str(),
          where.empty() ? "no file" : where.c_str());
}

void PrintRunEnd() {
  PrintFilesWritten(stdout, com.outfile);
  PrintDoneLine(stdout);
}

int RunToTheEnd(int argc, char* argv[]) {
  const int status = RunProgram(argc, argv);
  CloseAllFiles(true);
  PrintRunEnd();
  return status;
}

void RunSeparateGenes(FILE* fout, FILE* fpair[], std::vector<char>& space) {
  if (com.ndata > 1) FatalError("multiple data sets & multiple genes?");

  const int ngene = com.ngene, npatt = com.npatt;
  int lgene[NGENE], genePatt[NGENE + 1];
  std::copy(com.lgene, com.lgene + NGENE, lgene);
  std::copy(com.genePatt, com.genePatt + NGENE + 1, genePatt);
  const size_t step = (com.seqtype == 1 && com.cleandata == 0) ? 3 : 1;

  // The whole data set; each gene's patterns are presented in its place.
  std::vector<std::vector<unsigned char>> seqdata = com.seqdata;
  std::vector<double> fpatt = com.fpatt;

  for (int g = 0; g < ngene; g++) {
    com.ngene = 1;
    com.ls = com.lgene[0] = lgene[g] - (g ? lgene[g - 1] : 0);
    com.npatt = (g == ngene - 1 ? npatt : genePatt[g + 1]) - genePatt[g];
    com.genePatt[0] = 0;
    com.genePatt[1] = com.npatt;

    size_t from = static_cast<size_t>(genePatt[g]), n = Count(com.npatt);
    for (size_t j = 0; j < seqdata.size(); j++) {
      const auto& s = seqdata[j];
      size_t a = std::min(from * step, s.size()), b = std::min(a + n * step, s.size());
      com.seqdata[j].assign(s.begin() + static_cast<long>(a), s.begin() + static_cast<long>(b));
    }
    size_t a = std::min(from, fpatt.size()), b = std::min(a + n, fpatt.size());
    com.fpatt.assign(fpatt.begin() + static_cast<long>(a), fpatt.begin() + static_cast<long>(b));
    std::copy(com.piGene[g], com.piGene[g] + std::min(com.nstate, 4), com.pi);

    summary.gene = g + 1;
    printf("\n\nGene %2d  ls:%4d  npatt:%4d\n", g + 1, com.ls, com.npatt);
    fprintf(fout, "\nGene %2d  ls:%4d  npatt:%4d\n", g + 1, com.ls, com.npatt);
    fprintf(com.frst, "\nGene %2d  ls:%4d  npatt:%4d\n", g + 1, com.ls, com.npatt);
    fprintf(com.frst1, "%d\t%d\t%d", g + 1, com.ls, com.npatt);

    if (com.fix_alpha) PairwiseDistances(fout, fpair[0], com.model, com.alpha);
    if (com.runmode == 0)
      EvaluateTrees(fout);
    else if (com.runmode >= 2)
      AdditionSearchML(fout, space);

    fputc('\n', com.frst1);
  }

  summary.gene = 0;
  com.seqdata = std::move(seqdata);
  com.fpatt = std::move(fpatt);
  com.npatt = npatt;
  com.ngene = ngene;
  com.ls = ngene > 0 ? lgene[ngene - 1] : 0;
  std::copy(lgene, lgene + NGENE, com.lgene);
  std::copy(genePatt, genePatt + NGENE + 1, com.genePatt);
}
