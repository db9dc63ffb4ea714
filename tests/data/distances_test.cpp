// Pairwise distances: closed forms on constructed pairs, R ape::dist.dna on a
// slice of a real alignment, and the printed matrix.
#include "data/distances.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "core/com.h"
#include "data/frequencies.h"
#include "data/seqread.h"
#include "util/error.h"

namespace {

// Loads aligned sequences as one gene, one pattern of weight 1 per site;
// with clean set the bases are stored as state codes T=0 C=1 A=2 G=3.
void LoadSites(const std::vector<std::string>& seqs, bool clean) {
  ResetSettings();
  com.ns = static_cast<int>(seqs.size());
  com.ls = com.npatt = static_cast<int>(seqs[0].size());
  com.cleandata = clean;
  com.genePatt[1] = com.lgene[0] = com.npatt;
  com.fpatt.assign(com.npatt, 1.0);
  com.seqname.clear();
  com.seqdata.clear();
  for (size_t i = 0; i < seqs.size(); i++) {
    com.seqname.push_back(std::string(1, 'S').append(std::to_string(i + 1)));
    std::vector<unsigned char> z(seqs[i].begin(), seqs[i].end());
    if (clean)
      for (auto& c : z) c = static_cast<unsigned char>(std::string("TCAG").find(c));
    com.seqdata.push_back(z);
  }
  dist.SeqDistance.assign(com.ns * (com.ns - 1) / 2, -1.0);
}

std::string Contents(FILE* f) {
  std::string s;
  rewind(f);
  for (int c; (c = fgetc(f)) != EOF;) s += static_cast<char>(c);
  fclose(f);
  return s;
}

// Replaces the first n sites by a transition (A<->G, C<->T) or a transversion.
std::string Mutate(std::string s, int n, bool transition) {
  const std::string from = "ACGT", ts = "GTAC", tv = "CATG";
  for (int h = 0; h < n; h++) s[h] = (transition ? ts : tv)[from.find(s[h])];
  return s;
}

std::string Repeat(const std::string& unit, int k) {
  std::string s;
  for (int i = 0; i < k; i++) s += unit;
  return s;
}

const std::string S100 = Repeat("ACGT", 25);
// A pair with unequal base frequencies, transitions of both kinds and transversions.
const std::string PA = "AAAACCCCGGGGTTTTACGTACGTACGTAAAAAAAAAAGGGGGTTTTTCCCCCAAAAACCCGGG";
const std::string PB = "AAAACCCCGGGGTTTTACGTGCATACGTAAGAAACAAAGGAGGTTCTTCCCTCAAAAACTCGGG";
// A pair that differs by transitions only.
const std::string QA = "AAAAAAAAAACCCCCCGGGGGGGGTTTTTTTTTTTTTTTT";
const std::string QB = "AAAAAAAGAACCCTCCGGGGAGGGTTTTTTTCTTTTTTTT";

constexpr double NOK = -1;  // kappa not checked

struct PairCase {
  const char* what;
  std::string a, b;
  int model;
  double alpha, d, kappa;
};

// Values marked ape come from R:
//   pair <- function(a, b) as.DNAbin(rbind(strsplit(tolower(a),"")[[1]],
//   strsplit(tolower(b),"")[[1]])) dist.dna(pair(PA, PB), model = "F84")      (and "TN93", "T92",
//   "K80", "F81"; QA, QB alike)
// Values marked formula, and the kappas, are the closed forms evaluated afresh
// in /usr/bin/python3 on the pair's 4 x 4 matrix F (p = 1 - trace, P1 T-C and
// P2 A-G transitions, Q transversions, base frequencies the means of the row
// and column sums, Y = T+C, R = A+G, L(x) = -ln x, or a(x^(-1/a) - 1) with
// gamma shape a):
//   B = 1-Q/(2YR), A1 = 1-Y*P1/(2TC)-Q/(2Y), A2 = 1-R*P2/(2AG)-Q/(2R)
//   TN93:  d = 2TC/Y L(A1) + 2AG/R L(A2) + 2(YR - TC*R/Y - AG*Y/R) L(B)
//   HKY85: s1 = L(A1)/Y - R/Y L(B), s2 = L(A2)/R - Y/R L(B),
//          d = (s1+s2)(TC+AG) + 2YR L(B), kappa = (s1+s2)/(2 L(B))
//   F84:   A = (2B(AG*Y/R + TC*R/Y) + 2(AG+TC) - P1 - P2)/(2AG/R + 2TC/Y),
//          kappa = L(A)/L(B) - 1, d = 2L(B)(TC(1+kappa/Y) + AG(1+kappa/R) + YR)
//   T92:   h = 2g(1-g), g = G+C, d = h L(1-Q-(P1+P2)/h) + (1-h)/2 L(1-2Q),
//          kappa = 2L(1-Q-(P1+P2)/h)/L(1-2Q) - 1
const std::vector<PairCase> PairCases = {
    {"identical JC69", S100, S100, JC69, 0, 0, NOK},
    {"identical TN93", S100, S100, TN93, 0, 0, NOK},
    {"JC69, 10 of 100 differ", S100, Mutate(S100, 10, false), JC69, 0, -0.75 * log(1 - 0.1 / 0.75),
     NOK},
    {"JC69 gamma 0.5", S100, Mutate(S100, 10, false), JC69, 0.5,
     0.75 * 0.5 * (pow(1 - 0.1 / 0.75, -2) - 1), NOK},
    // K80: d = -1/2 ln(1-2P-Q) - 1/4 ln(1-2Q), kappa = 2 ln(1-2P-Q)/ln(1-2Q) - 1
    {"K80 transitions only", S100, Mutate(S100, 10, true), K80, 0, -0.5 * log(1 - 0.2), 999},
    {"K80 transversions only", S100, Mutate(S100, 10, false), K80, 0,
     -0.5 * log(0.9) - 0.25 * log(0.8), 2 * log(0.9) / log(0.8) - 1},
    {"JC69 80% differ", S100, Mutate(S100, 80, false), JC69, 0, 9, NOK},
    {"F84 ape", PA, PB, F84, 0, 0.1418583694, NOK},
    {"TN93 ape", PA, PB, TN93, 0, 0.1418587340, 16.15827176737825},
    {"T92 ape", PA, PB, T92, 0, 0.1415363134, 15.894164223197983},
    {"K80 ape", PA, PB, K80, 0, 0.1414685672, NOK},
    {"F81 ape", PA, PB, F81, 0, 0.1369364308, NOK},
    {"HKY85 formula", PA, PB, HKY85, 0, 0.1462490078, 16.15827176737825},
    {"HKY85 gamma formula", PA, PB, HKY85, 0.5, 0.1923503766, 21.108094881398202},
    {"TN93 gamma formula", PA, PB, TN93, 0.5, 0.1863915698, 21.108094881398202},
    {"F84 gamma formula", PA, PB, F84, 0.5, 0.1863896804, 9.872230262098352},
    {"T92 gamma formula", PA, PB, T92, 0.5, 0.1849797387, 20.65408049147474},
    {"REV uses TN93", PA, PB, REV, 0, 0.1418587340, NOK},
    {"UNREST uses TN93", PA, PB, UNREST, 0, 0.1418587340, NOK},
    // Without transversions F84 is -2A ln(1 - P/(2A)), A = pTpC/pY + pApG/pR;
    // its kappa cannot be estimated.
    {"F84 transitions only ape", QA, QB, F84, 0, 0.1134301621, 999},
    {"TN93 transitions only ape", QA, QB, TN93, 0, 0.1134317618, 999},
    {"K80 transitions only ape", QA, QB, K80, 0, 0.1115717757, 999},
};

TEST(PairDistance, ClosedFormsAndApeOnConstructedPairs) {
  for (bool clean : {false, true})
    for (const PairCase& c : PairCases) {
      SCOPED_TRACE(std::string(c.what) + (clean ? " (state codes)" : " (characters)"));
      LoadSites({c.a, c.b}, clean);
      double kappa = -12345;
      EXPECT_NEAR(PairDistance(1, 0, c.model, c.alpha, &kappa), c.d, 1e-9);
      if (c.kappa != NOK) {
        EXPECT_NEAR(kappa, c.kappa, 1e-9);
      }
    }
}

TEST(PairDistance, PairwiseDeletionIgnoresGapsAndAmbiguities) {
  // Sites where either sequence holds a gap or an ambiguity count for nothing.
  LoadSites({PA + "-NRY?AAC", PB + "ACGTAN-Y"}, false);
  double kappa;
  EXPECT_NEAR(PairDistance(1, 0, TN93, 0, &kappa), 0.1418587340, 1e-9);
  LoadSites({"--NN", "ACGT"}, false);
  EXPECT_EQ(PairDistance(1, 0, JC69, 0, &kappa), 9);  // nothing to compare
}

TEST(PairDistance, MissingPyrimidinesEndTheRun) {
  LoadSites({"AAAAGGGG", "AAAAGGGA"}, false);
  double kappa;
  for (int model : {F84, HKY85, TN93}) {
    testing::internal::CaptureStdout();
    EXPECT_THROW(PairDistance(1, 0, model, 0, &kappa), RunEnd);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nError: Y or R = 0..\n");
  }
  EXPECT_NEAR(PairDistance(1, 0, K80, 0, &kappa), -0.5 * log(1 - 2 * 0.125), 1e-12);
}

TEST(DistanceFromPairMatrix, MatrixThatIsNotADistributionGivesLargeDistance) {
  double F[16] = {0.5};
  double kappa;
  testing::internal::CaptureStdout();
  EXPECT_EQ(DistanceFromPairMatrix(F, K80, 0, &kappa), 9);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("    0.500000    0.000000"), std::string::npos);
  EXPECT_NE(out.find("\nfrequency matrix error, setting distance to large d"), std::string::npos);
}

// Primate mitochondrial DNA (the MrBayes example primates.nex), taxa 1, 3, 6,
// 9, 12 and sites 451-690, which hold gaps.
const std::vector<std::string> Primates = {
    "CATGTACTGTAAATATAGTTTAAACAAAACATTAGATTGTGAGTCTAATAATAGAAGCCCAAAGATTTCTTATTTACCAAGAAAGTA-"
    "TGCAAGAACTGCTAACTCATGCCTCCATATATAACAATGTGGCTTTCTT-"
    "ACTTTTAAAGGATAGAAGTAATCCATCGGTCTTAGGAACCGAAAA-"
    "ATTGGTGCAACTCCAAATAAAAGTAATAAATTTATTTTCATCCTCCATTTTACTAT",
    "TTCCTCTTGTAAATATAGTTTAACCAAAACATCAGATTGTGAATCTGACAACAGAGGCTTA-CGACCCCTTATTTACCGAGAAAGCT-"
    "CACAAGAACTGCTAACTCATGCCCCCATGTCTAACAACATGGCTTTCTCAACTTTTAAAGGATAACAGCTATCCATTGGTCTTAGGCCCCAAAA"
    "ATTTTGGTGCAACTCCAAATAAAAGTAATAACCATGCACACTACTATAACCACCCTAA",
    "CGCCTACTGTAAATATAGTTTAACCAAAACATTAGATTGTGAATCTAATAATAGGGCCCCA-CAACCCCTTATTTACCGAGAAAGCT-"
    "CACAAGAACTGCTAACTCTCACT-"
    "CCATGTGTGACAACATGGCTTTCTCAGCTTTTAAAGGATAACAGCTATCCCTTGGTCTTAGGATCCAAAAATTTTGGTGCAACTCCAAATAAAA"
    "GTAACAGCCATGTTTACCACCATAACTGCCCTCA",
    "TACTTCCTGTAGATATAGTTTAACTAAAACATTAGATTGTGAATCTAACCATAGAGACTTA-CCACCTCTTATTTACCGAGAAAACT-"
    "CGCGAGGACTGCTAACCCATGTATCCGTACCTAAAATTACGGTTTTCTCAACTTTTAAAGGATAACAGCTATCCATTGACCTTAGGAGTCAAAA"
    "ATATTGGTGCAACTCCAAATAAAAGTAATAATCATGCACACCCCTATCATAATAACAA",
    "CTCACCTTGTAATTATAGTTTAGCTAAAACATTAGATTGTGAATCTAATAATAGAAGAATA-TAACTTCTTAATTACCGAGAAAGTG-"
    "CGCAAGAACTGCTAATTCATGCTCCCAAGACTAACAACTTGGCTTCCTCAACTTTTAAAGGATAGTAGTTATCCATTGGTCTTAGGAGCCAAAA"
    "ACATTGGTGCAACTCCAAATAAAAGTAATA---ATACACTTCTCCATCACTCTAATAA",
};

struct MatrixCase {
  int model;
  double alpha;
  double ape[10];  // pairs (2,1) (3,1) (4,1) (5,1) (3,2) (4,2) (5,2) (4,3) (5,3) (5,4)
};

// R, with x the slice above (ape::read.nexus.data, as.DNAbin, as.matrix, then
// x[c(1,3,6,9,12), 451:690]) and ch <- as.character(x): for each pair
//   keep <- ch[i,] %in% c("a","c","g","t") & ch[j,] %in% c("a","c","g","t")
//   dist.dna(x[c(i,j), keep], model = m, gamma = a)
// (the pair's own sites, so that ape's base frequencies are the pair's); for
// JC69 and K80 this equals dist.dna(x, model = m, pairwise.deletion = TRUE).
const std::vector<MatrixCase> PrimateCases = {
    {JC69,
     0,
     {0.3040988311, 0.2867478995, 0.3432381460, 0.2467954291, 0.1540274642, 0.2122683016,
      0.2268358208, 0.2962288743, 0.2696460097, 0.2805366839}},
    {JC69,
     0.5,
     {0.4687500000, 0.4305997986, 0.5615732621, 0.3491852069, 0.1904749121, 0.2854852752,
      0.3116478351, 0.4512271129, 0.3946855477, 0.4173663514}},
    {K80,
     0,
     {0.3117378905, 0.2932539074, 0.3562116335, 0.2508937345, 0.1572987480, 0.2174929087,
      0.2306607469, 0.3068976884, 0.2725379364, 0.2899406143}},
    {K80,
     0.5,
     {0.5182203703, 0.4708839527, 0.6545817476, 0.3721046995, 0.2047951591, 0.3120650737,
      0.3319449215, 0.5187379857, 0.4119401385, 0.4744722008}},
    {F81,
     0,
     {0.3069679967, 0.2890126726, 0.3476166624, 0.2490609949, 0.1545299634, 0.2134951271,
      0.2282824351, 0.2984352475, 0.2715973474, 0.2831435967}},
    {F81,
     0.5,
     {0.4841515488, 0.4423242631, 0.5870921899, 0.3600627360, 0.1924804556, 0.2909705979,
      0.3183041006, 0.4628539249, 0.4044476754, 0.4307290152}},
    {F84,
     0,
     {0.3187859835, 0.2986193525, 0.3689597316, 0.2559835242, 0.1587951667, 0.2209505677,
      0.2339688925, 0.3133498449, 0.2760778692, 0.2976008300}},
    {T92,
     0,
     {0.3172218417, 0.2975843204, 0.3671442300, 0.2555479897, 0.1580899876, 0.2196359156,
      0.2330281846, 0.3110319528, 0.2752123803, 0.2960360905}},
    {TN93,
     0,
     {0.3276171539, 0.2994061493, 0.3745158477, 0.2605363210, 0.1595022567, 0.2223625116,
      0.2391709520, 0.3142814572, 0.2784698302, 0.3031311628}},
    {TN93,
     0.5,
     {0.6523880222, 0.5120562394, 0.8258522344, 0.4365045238, 0.2154331595, 0.3401845989,
      0.3861084313, 0.5717416519, 0.4505302055, 0.5774823158}},
};

TEST(PairwiseDistances, PrimateSliceAgreesWithApe) {
  for (const MatrixCase& c : PrimateCases) {
    SCOPED_TRACE(std::string(ModelNames[c.model]) + " alpha " + std::to_string(c.alpha));
    LoadSites(Primates, false);
    EXPECT_EQ(PairwiseDistances(nullptr, nullptr, c.model, c.alpha), 0);
    int k = 0;
    for (int j = 0; j < 4; j++)
      for (int i = j + 1; i < 5; i++)
        EXPECT_NEAR(dist.SeqDistance[i * (i - 1) / 2 + j], c.ape[k++], 1e-9) << i << " " << j;
  }
}

TEST(PairwiseDistances, PrintsTheMatrixAndTheLowerTriangleFile) {
  // -1/2 ln(1 - 2 x 0.1) = 0.111572 for the transitions at 10 of 100 sites.
  LoadSites({S100, Mutate(S100, 10, true), S100}, false);
  FILE* fout = tmpfile();
  FILE* fds = tmpfile();
  EXPECT_EQ(PairwiseDistances(fout, fds, K80, 0), 0);
  EXPECT_EQ(Contents(fout),
            "\nDistances:  K80 (kappa)  (alpha set at 0.00)\n"
            "This matrix is not used in later m.l. analysis.\n"
            "\n(Pairwise deletion.)"
            "\nS1               "
            "\nS2                 0.1116(999.0000)"
            "\nS3                 0.0000(999.0000)  0.1116(999.0000)\n");
  EXPECT_EQ(Contents(fds),
            "     3\n"
            "S1                \n"
            "S2                  0.1116\n"
            "S3                  0.0000  0.1116\n");

  // Clean data, no kappa for F81, the gamma shape in the heading; models past
  // TN93 are named TN93.
  LoadSites({S100, Mutate(S100, 10, true)}, true);
  fout = tmpfile();
  PairwiseDistances(fout, nullptr, F81, 0.5);
  std::string text = Contents(fout);
  EXPECT_EQ(text.substr(0, 42), "\nDistances:  F81 (alpha set at 0.50)\nThis ");
  EXPECT_EQ(text.find("Pairwise"), std::string::npos);
  fout = tmpfile();
  PairwiseDistances(fout, nullptr, REV, 0);
  EXPECT_EQ(Contents(fout).substr(0, 25), "\nDistances: TN93 (kappa) ");
}

TEST(PairwiseDistances, NegativeDistancesShowAsNineAndWarn) {
  // HKY85 with alpha 0.2 on this pair gives -0.7617 (Python evaluation of
  // the closed form); JC69 on 80% differences gives 9 without a warning.
  LoadSites({"GAGCAAAT", "CGGCAAAG"}, false);
  testing::internal::CaptureStdout();
  EXPECT_EQ(PairwiseDistances(nullptr, nullptr, HKY85, 0.2), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\ndistance formula sometimes inapplicable..\n");
  EXPECT_EQ(dist.SeqDistance[0], 9);

  LoadSites({S100, Mutate(S100, 80, false)}, false);
  testing::internal::CaptureStdout();
  EXPECT_EQ(PairwiseDistances(nullptr, nullptr, JC69, 0), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(dist.SeqDistance[0], 9);
}

// The whole woodmouse alignment (interleaved, lower case, N) through the
// reader, then its summary as the driver makes it: the frequencies, and the
// distances under TN93 with pairwise deletion.
//
// Frequencies: the N are shared out by the iteration, whose fixed point is
// each sequence's proportions of its known bases; /usr/bin/python3 on the file:
// rows = [[s.count(b) / sum(s.count(x) for x in "TCAG") for b in "TCAG"] for s
// in data], X2 and G from the rows, the average pooled over all known bases,
// constant columns counted directly (860 of 965).
//
// Distances: R, after dropping the header letter I:
//   x <- read.dna("woodmouse.phy", format = "interleaved"); ch <- as.character(x)
//   for (i in 2:15) for (j in 1:(i-1)) {
//     keep <- ch[i,] %in% c("a","c","g","t") & ch[j,] %in% c("a","c","g","t")
//     cat(sprintf("%.10f", dist.dna(x[c(i,j), keep], model = "TN93"))) }
const std::vector<std::string> WoodmouseTN93 = {
    "0.0169956235",
    "0.0137491260 0.0052438075",
    "0.0191612747 0.0137747976 0.0094909875",
    "0.0170186289 0.0116184449 0.0073582524 0.0126455826",
    "0.0169934518 0.0158945881 0.0116058478 0.0169296338 0.0148332206",
    "0.0180736974 0.0126878755 0.0084179745 0.0094431069 0.0115815386 0.0158642654",
    "0.0148320472 0.0137437338 0.0094709839 0.0147728973 0.0126704350 0.0105430891 0.0137075289",
    "0.0191872867 0.0052654189 0.0052436005 0.0126487307 0.0126602558 0.0169406317 0.0094555741 "
    "0.0147860978",
    "0.0126845088 0.0116022441 0.0073501125 0.0126357125 0.0105442381 0.0084232775 0.0115768363 "
    "0.0041827729 0.0126451071",
    "0.0169934518 0.0158945881 0.0116058478 0.0169296338 0.0148332206 0.0020888598 0.0158642654 "
    "0.0105430891 0.0169406317 0.0084232775",
    "0.0155414430 0.0166874913 0.0155574181 0.0211754793 0.0211943241 0.0211696218 0.0200322043 "
    "0.0188983100 0.0189161342 0.0155107431 0.0188982194",
    "0.0170111740 0.0116318115 0.0073664346 0.0083922799 0.0105293305 0.0148071033 0.0031322667 "
    "0.0126525334 0.0084052314 0.0105241441 0.0126524615 0.0177838080",
    "0.0169938422 0.0126742843 0.0084095530 0.0115682248 0.0094569834 0.0158901716 0.0105029431 "
    "0.0137252130 0.0137149034 0.0115967042 0.0158901716 0.0223127610 0.0094510948",
    "0.0192125361 0.0181194574 0.0138007215 0.0191638481 0.0170670748 0.0020954227 0.0180951156 "
    "0.0127358914 0.0191725904 0.0106011764 0.0020954227 0.0211694862 0.0148540891 0.0181296277",
};

TEST(DataSummary, WoodmouseThroughTheReader) {
  ResetSettings();
  FILE* f = fopen(TAVORN_SOURCE_DIR "/tests/data/fixtures/woodmouse.phy", "r");
  ASSERT_NE(f, nullptr);
  testing::internal::CaptureStdout();
  ASSERT_EQ(ReadSeq(nullptr, f, 0), 0);
  testing::internal::GetCapturedStdout();
  fclose(f);
  ASSERT_EQ(com.ns, 15);
  com.model = TN93;
  FILE* fout = tmpfile();
  CountFrequencies(fout);
  std::string out = Contents(fout);
  for (const char* line : {"\nNo305                          0.3056 0.2620 0.3035 0.1289",
                           "\n\nHomogeneity statistic: X2 = 0.00190 G = 0.00189 ",
                           "\n\nAverage                        0.306124 0.261308 0.306541 0.126026"
                           "\n(Ambiguity characters are used to calculate freqs.)\n",
                           "\n\n# constant sites:    860 (89.12%)"})
    EXPECT_NE(out.find(line), std::string::npos) << line;
  EXPECT_EQ(out.find("ln Lmax"), std::string::npos);

  dist.SeqDistance.assign(105, -1);
  EXPECT_EQ(PairwiseDistances(nullptr, nullptr, TN93, 0), 0);
  for (int i = 1; i < 15; i++) {
    std::istringstream row(WoodmouseTN93[i - 1]);
    for (int j = 0; j < i; j++) {
      double ape;
      row >> ape;
      EXPECT_NEAR(dist.SeqDistance[i * (i - 1) / 2 + j], ape, 1e-9) << i << " " << j;
    }
  }
}

}  // namespace
