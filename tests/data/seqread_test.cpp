// The sequence file reader: layouts, genes, pattern input, real alignments
// and bad input. Small inputs are written inline; their expected values are
// worked out by hand next to them.
#include "data/seqread.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/com.h"
#include "data/patterns.h"
#include "util/error.h"

namespace {

// The two -9 values mark what did not happen. When ReadSeq returns, ret holds its value and status
// stays -9; when it throws RunEnd, status holds the exit status and ret stays -9. A test that
// asserts ret == 0 therefore also fails if the run ended early.
struct Result {
  int ret = -9;     // value returned by ReadSeq
  int status = -9;  // exit status when the run ended (RunEnd), else -9
  std::string out;  // standard output
};

// Runs ReadSeq on an open stream with standard output captured. It neither resets the settings nor
// closes or rewinds f, so a caller can set fields of com beforehand and call it again on the same
// stream to reach the next data set.
Result ReadFile(FILE* f, int cleandata, FILE* fout = nullptr) {
  Result r;
  testing::internal::CaptureStdout();
  try {
    r.ret = ReadSeq(fout, f, cleandata);
  } catch (const RunEnd& e) {
    // A RunEnd stands for the end of the program, so its status is recorded here and the text
    // printed up to that point is still collected below.
    r.status = e.status;
  }
  // Text still waiting in the stdio buffer has to reach the captured stream before the capture is
  // closed, or the searches in r.out could miss the last message.
  fflush(stdout);
  r.out = testing::internal::GetCapturedStdout();
  return r;
}

// Reads one data set from a string, starting from freshly reset settings so that nothing set by an
// earlier case carries over. The result of the reading is left in the global com, which the next
// call replaces, so a test has to check or copy com before it calls Read again.
Result Read(const std::string& text, int cleandata = 0, FILE* fout = nullptr, int noise = 0) {
  ResetSettings();
  // Set after ResetSettings so that the caller's value is the one in force while reading.
  noisy = noise;
  // The stream reads straight from the bytes of text, which must stay alive until fclose. The
  // const_cast is sound because mode "r" does not write to the buffer.
  FILE* f = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
  Result r = ReadFile(f, cleandata, fout);
  fclose(f);
  return r;
}

// A file of tests/data/fixtures, or of the source tree when the name holds a
// folder (the example's alignment).
std::string Fixture(const std::string& name) {
  // "examples/primates.phy" holds a slash and is looked up from the root of the source tree;
  // "primates.nex" holds none and comes from the fixtures folder.
  if (name.find('/') != std::string::npos) return std::string(TAVORN_SOURCE_DIR) + "/" + name;
  return std::string(TAVORN_SOURCE_DIR) + "/tests/data/fixtures/" + name;
}

// Sequence j as read, rebuilt from the patterns and the site map.
std::string SequenceOf(int j) {
  // Walks the sites in file order: com.pose[h] gives the pattern of site h, and the character of
  // sequence j in that pattern is appended. With poses 0 1 0 and pattern characters A and G the
  // result is AGA. It needs a filled com.pose, so it cannot be used after pattern input, where
  // pose is empty.
  std::string s;
  for (int h = 0; h < com.ls; h++) {
    unsigned char c = com.seqdata[j][com.pose[h]];
    // With cleandata set, seqdata holds states 0 to 3, used here as an index into "TCAG" (2 gives
    // A). Without it the characters themselves are stored, ambiguity codes and gaps included.
    s += com.cleandata ? "TCAG"[c] : static_cast<char>(c);
  }
  return s;
}

// Returns a copy of the pattern counts, in pattern order, for comparison with a whole expected
// vector.
std::vector<double> Counts() { return com.fpatt; }

}  // namespace

TEST(ReadSeq, Layouts) {
  // names and seqs run in parallel: entry j of each belongs to sequence j. seqs holds the
  // sequences after normalising, so lower case is raised, U has become T, dots are replaced by the
  // character of the first sequence, and blanks, line breaks and trailing digits are gone.
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> names, seqs;
  } cases[] = {
      {"sequential, names ended by two blanks",
       "4 20\nA  ACGTACGTACGTACGTACGT\nB  ACGTACGTACGTACGTACGA\nC  TCGTACGTACGTACGTACGT\nD  "
       "GCGTACGTACGTACGTACGC\n",
       {"A", "B", "C", "D"},
       {"ACGTACGTACGTACGTACGT", "ACGTACGTACGTACGTACGA", "TCGTACGTACGTACGTACGT",
        "GCGTACGTACGTACGTACGC"}},
      {"name of 50 characters without two blanks, sequence from the 51st",
       "2 5\n" + std::string(50, 'x') + "ACGTA\nb  ACGTT\n",
       {std::string(50, 'x'), "b"},
       {"ACGTA", "ACGTT"}},
      {"= and > before names, single blanks kept",
       "2 4\n=Homo sapiens  ACGT\n>Pan  ACGA\n",
       {"Homo sapiens", "Pan"},
       {"ACGT", "ACGA"}},
      {"dots copy the first sequence",
       "3 6\na  ACGTAC\nb  ......\nc  ..T..G\n",
       {"a", "b", "c"},
       {"ACGTAC", "ACGTAC", "ACTTAG"}},
      {"lower case and U", "2 4\na  acgu\nb  uUcg\n", {"a", "b"}, {"ACGT", "TTCG"}},
      {"blanks every ten and digits at the end",
       "2 20\na  ACGTACGTAC GTACGTACGT 20\nb  TTTTTCCCCC AAAAAGGGGG   20\n",
       {"a", "b"},
       {"ACGTACGTACGTACGTACGT", "TTTTTCCCCCAAAAAGGGGG"}},
      {"names on their own line, sequences over several lines",
       "2 8\nfirst\nACGT\nACGT\nsecond seq\nTTTT\n\nTTTT\n",
       {"first", "second seq"},
       {"ACGTACGT", "TTTTTTTT"}},
      {"interleaved",
       "2 8 I\na  ACGT\nb  TTTT\n\nACGA\nTTTC\n",
       {"a", "b"},
       {"ACGTACGA", "TTTTTTTC"}},
      {"interleaved, dots ahead of the first sequence's line",
       "2 6 I\na  ACG\nb  ....\n\nTAC\n.C\n",
       {"a", "b"},
       {"ACGTAC", "ACGTAC"}},
      {"interleaved, lower case option letter, CRLF",
       "2 4 i\r\na  AC\r\nb  TT\r\n\r\nGT\r\nTT\r\n",
       {"a", "b"},
       {"ACGT", "TTTT"}},
      {"CRLF and tabs",
       "2 8\r\na\tACGT ACGT\r\nb\tAC\tGTACGA\r\n",
       {"a", "b"},
       {"ACGTACGT", "ACGTACGA"}},
      {"sizes over two lines, S letter",
       "2\n4 S\na  ACGT\nb  ACGA\n",
       {"a", "b"},
       {"ACGT", "ACGA"}},
      {"FASTA: names up to the first blank, sequences over several lines",
       "\n>a first one\nACGT\nAC\n\n>b\nAC\nGTTT\n",
       {"a", "b"},
       {"ACGTAC", "ACGTTT"}},
      {"FASTA: CRLF, lower case, U and a dot",
       ">x desc\r\nacgu\r\n>y\r\nAC.T\r\n",
       {"x", "y"},
       {"ACGT", "ACGT"}},
      {"PHYLIP: a name and a single blank",
       "2 4\nalpha ACGT\nbeta ACGA\n",
       {"alpha", "beta"},
       {"ACGT", "ACGA"}},
      {"PHYLIP: sequential over several lines after a single blank",
       "2 8\nalpha ACGT\nACGT\nbeta ACGA\nACGA\n",
       {"alpha", "beta"},
       {"ACGTACGT", "ACGAACGA"}},
      {"PHYLIP: interleaved without the I letter",
       "2 8\na ACGT\nb TTTT\n\nACGA\nTTTC\n",
       {"a", "b"},
       {"ACGTACGA", "TTTTTTTC"}},
      {"PHYLIP: interleaved without I, names padded to 10",
       "2 8\nalpha     ACGT\nbeta      TTTT\n\nACGA\nTTTC\n",
       {"alpha", "beta"},
       {"ACGTACGA", "TTTTTTTC"}},
      {"strict PHYLIP, a name of 10 characters run into its sites",
       "3 8\nHomo_sapieACGTACGT\nPan       TTTTCCCC\nGorilla go ACGTAAAA\n",
       {"Homo_sapie", "Pan", "Gorilla go"},
       {"ACGTACGT", "TTTTCCCC", "ACGTAAAA"}},
      {"strict PHYLIP interleaved",
       "2 8\nHomo_sapieACGT\nPan_panisc TTTT\n\nACGA\nCCCC\n",
       {"Homo_sapie", "Pan_panisc"},
       {"ACGTACGA", "TTTTCCCC"}},
      {"CR line ends only, as old Mac programs write them",
       "2 8\ralpha  ACGT\rACGT\rbeta  TTTTCCCC\r",
       {"alpha", "beta"},
       {"ACGTACGT", "TTTTCCCC"}},
      {"CR line ends, interleaved with gene lengths",
       "2 8 I G\rG 2 4 4\ra  ACGT\rb  TTTT\r\rACGA\rCCCC\r",
       {"a", "b"},
       {"ACGTACGA", "TTTTCCCC"}},
      {"NEXUS data block",
       "#NEXUS\n[comment]\nBEGIN DATA;\n  DIMENSIONS NTAX=2 NCHAR=4;\n  FORMAT DATATYPE=DNA;\n  "
       "MATRIX\na   ACGT\nb   ACGA\n;\nEND;\n",
       {"a", "b"},
       {"ACGT", "ACGA"}},
      {"NEXUS: one blank after the name, sites split by blanks and lines",
       "#NEXUS\nbegin data;\ndimensions ntax=2 nchar=8;\nmatrix\nalpha ACGT ACGT\nb "
       "TTTT\nCCCC\n;\nend;\n",
       {"alpha", "b"},
       {"ACGTACGT", "TTTTCCCC"}},
      {"NEXUS: quoted names, comments, TAXA and CHARACTERS blocks",
       "#NEXUS\nBEGIN TAXA;\n  DIMENSIONS NTAX=3;\n  TAXLABELS 'Homo sapiens' 'o''c' x;\nEND;\n"
       "BEGIN CHARACTERS;\n  DIMENSIONS NCHAR=4;\n  FORMAT DATATYPE=DNA GAP=- MISSING=? "
       "MATCHCHAR=.;\n"
       "  MATRIX\n  'Homo sapiens' ACGT [first]\n  'o''c'  AC.A\n  x [a [nested] comment] "
       "TTGA;\nEND;\n",
       {"Homo sapiens", "o'c", "x"},
       {"ACGT", "ACGA", "TTGA"}},
      {"NEXUS interleaved, one blank after the names",
       "#NEXUS\nbegin data;\n dimensions ntax=2 nchar=8;\n format datatype=dna "
       "interleave=yes;\nmatrix\n"
       "a ACGT\nbb TTTT\n\na ACGA\nbb CCCC\n;\nend;\n",
       {"a", "bb"},
       {"ACGTACGA", "TTTTCCCC"}},
      {"NEXUS interleaved without saying so",
       "#NEXUS\nbegin data;\n dimensions ntax=2 nchar=8;\nmatrix\na ACGT\nbb TTTT\na ACGA\nbb "
       "CCCC\n;\nend;\n",
       {"a", "bb"},
       {"ACGTACGA", "TTTTCCCC"}},
      {"NEXUS with names ending at two blanks, as written for this program",
       "#NEXUS\nbegin data;\n dimensions ntax=2 nchar=4;\nmatrix\nHomo sapiens  ACGT\nPan paniscus "
       " ACGA\n;\nend;\n",
       {"Homo sapiens", "Pan paniscus"},
       {"ACGT", "ACGA"}},
      {"NEXUS with CR line ends only",
       "#NEXUS\rbegin data;\r dimensions ntax=2 nchar=4;\rmatrix\ra ACGT\rb ACGA\r;\rend;\r",
       {"a", "b"},
       {"ACGT", "ACGA"}},
  };
  for (const auto& c : cases) {
    Result r = Read(c.text);
    // An assertion rather than an expectation, since com is not worth comparing when the reader
    // did not finish. The captured output is added so that the reader's own message appears with
    // the failure.
    ASSERT_EQ(r.ret, 0) << c.what << "\n" << r.out;
    // This has to stop the test on a mismatch, because the loop below runs to com.ns and indexes
    // c.names and c.seqs with it.
    ASSERT_EQ(com.ns, static_cast<int>(c.names.size())) << c.what;
    // Read passes cleandata 0 here, so the 1 is set by the reader itself when the data hold
    // nothing but the four nucleotides. SequenceOf then takes its branch that decodes states.
    EXPECT_EQ(com.cleandata, 1) << c.what;  // no ambiguity character in any of these
    for (int j = 0; j < com.ns; j++) {
      EXPECT_EQ(com.seqname[j], c.names[j]) << c.what;
      EXPECT_EQ(SequenceOf(j), c.seqs[j]) << c.what;
    }
  }
}

TEST(ReadSeq, AmbiguityKeptOrRemoved) {
  // column 2 holds N, column 4 a gap: kept as characters with cleandata 0,
  // removed with cleandata 1 (4 sites left, coded as states)
  std::string text = "2 6\na  ANGTAC\nb  ACG-AC\n";
  // The same text is read twice, and the checks after each call refer to that call alone, since
  // the second one overwrites com.
  Read(text, 0);
  EXPECT_EQ(com.cleandata, 0);
  EXPECT_EQ(SequenceOf(0), "ANGTAC");
  EXPECT_EQ(SequenceOf(1), "ACG-AC");
  Read(text, 1);
  EXPECT_EQ(com.cleandata, 1);
  // Six sites less columns 2 and 4. A column goes as a whole when one sequence is ambiguous there,
  // so the T of a in column 4 is lost with the gap of b, and the C of b in column 2 with the N of
  // a.
  EXPECT_EQ(com.ls, 4);
  EXPECT_EQ(SequenceOf(0), "AGAC");
  EXPECT_EQ(SequenceOf(1), "AGAC");
}

TEST(ReadSeq, Genes) {
  // lgene holds running totals of sites, not lengths: genes of 4 and 2 sites give 4, 6.
  // genePatt[g] is the first pattern of gene g, with one more entry for the end, so gene g owns
  // patterns genePatt[g] to genePatt[g + 1] - 1. pose gives the pattern of each site in file
  // order, even when the sites of a gene are scattered.
  struct Case {
    const char* what;
    std::string text;
    int ngene;
    std::vector<int> lgene, genePatt, pose;
  } cases[] = {
      // codon positions: 1st AA x4 -> 1 pattern; 2nd CC x4 -> 1; 3rd GG GG TT GC -> 3
      {"GC: three codon positions",
       "2 12 GC\na  ACGACGACTACG\nb  ACGACGACTACC\n",
       3,
       {4, 8, 12},
       {0, 1, 2, 5},
       {0, 1, 2, 0, 1, 2, 0, 1, 3, 0, 1, 4}},
      // gene 1 = sites 1-4 (AA CC GG TT), gene 2 = sites 5-6 (AA CC): the same columns again
      {"G lengths on the G line",
       "2 6 G\nG 2 4 2\na  ACGTAC\nb  ACGTAC\n",
       2,
       {4, 6},
       {0, 4, 6},
       {0, 1, 2, 3, 4, 5}},
      {"G lengths continued on the next line, comment before G",
       "2 6 G\n[two genes]\nG 2 4\n 2\na  ACGTAC\nb  ACGTAC\n",
       2,
       {4, 6},
       {0, 4, 6},
       {0, 1, 2, 3, 4, 5}},
      // marks 1 2 3 1 2 3: gene 1 sites 1,4 (AA TT); gene 2 sites 2,5 (CC AA); gene 3 sites 3,6 (GG
      // CC)
      {"G marks, one digit per site",
       "2 6 G\nG 3\n12,31 23\na  ACGTAC\nb  ACGTAC\n",
       3,
       {2, 4, 6},
       {0, 2, 4, 6},
       {0, 2, 4, 1, 3, 5}},
      {"G marks as numbers with 10 or more genes",
       "2 10 G\nG 10\n10 9 8 7 6 5 4 3 2 1\na  ACGTACGTAC\nb  ACGTACGTAC\n",
       10,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
       {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}},
  };
  for (const auto& c : cases) {
    Result r = Read(c.text);
    ASSERT_EQ(r.ret, 0) << c.what << "\n" << r.out;
    // Must hold before the loops below, which index the expected vectors by gene.
    ASSERT_EQ(com.ngene, c.ngene) << c.what;
    for (int g = 0; g < c.ngene; g++)
      EXPECT_EQ(com.lgene[g], c.lgene[g]) << c.what << " gene " << g;
    // Runs one past the last gene because genePatt closes with the total number of patterns, as in
    // 0, 1, 2, 5 for the three codon positions.
    for (int g = 0; g <= c.ngene; g++)
      EXPECT_EQ(com.genePatt[g], c.genePatt[g]) << c.what << " gene " << g;
    // Patterns are numbered gene by gene, so the same column in two genes gets two numbers. With
    // marks 1 2 3 1 2 3 and two patterns in each gene, site 2 is the first pattern of gene 2 and
    // gets number 2, while site 4 is the second of gene 1 and gets number 1.
    EXPECT_EQ(com.pose, c.pose) << c.what;
  }
  // The GC case is read again because com now holds the last case of the table. Its counts run
  // through the genes in turn: AA 4 for the first position, CC 4 for the second, then GG 2, TT 1
  // and GC 1 for the third, 12 sites in all.
  Read("2 12 GC\na  ACGACGACTACG\nb  ACGACGACTACC\n");
  EXPECT_EQ(com.coding, 1);
  EXPECT_EQ(Counts(), (std::vector<double>{4, 4, 2, 1, 1}));
}

TEST(ReadSeq, PatternInput) {
  // With the P option each column is one pattern, and the line after the sequences gives one count
  // for each of them.
  Read("3 3 P\na  ACG\nb  ACG\nc  ACT\n10 5 5\n");
  EXPECT_EQ(com.readpattern, 1);
  EXPECT_EQ(com.npatt, 3);
  EXPECT_EQ(com.ls, 20);  // 10 + 5 + 5
  EXPECT_EQ(Counts(), (std::vector<double>{10, 5, 5}));
  // Counts say how often a pattern occurs but not at which sites, so there is no site map to fill.
  EXPECT_TRUE(com.pose.empty());
  Read("3 3 P\na  ACG\nb  ACG\nc  ACT\n0.5 0.25 0.25\n");
  EXPECT_EQ(com.ls, 3);  // frequencies adding to 1 leave ls at the number of patterns
  // two genes of 2 and 1 patterns: sites 4 + 1 = 5 and 5 + 2 = 7
  Read("2 3 P G\nG 2 2 1\na  ACG\nb  ACG\n4 1 2\n");
  EXPECT_EQ(com.ls, 7);
  // genePatt counts patterns while lgene counts sites. Gene 1 has 2 patterns covering 4 + 1 = 5
  // sites, so genePatt[1] is 2 where lgene[0] is 5.
  EXPECT_EQ(com.genePatt[1], 2);
  EXPECT_EQ(com.genePatt[2], 3);
  EXPECT_EQ(com.lgene[0], 5);
  EXPECT_EQ(com.lgene[1], 7);
  // with cleandata the gap pattern goes and its count with it: 4 + 2 sites
  Read("2 3 P G\nG 2 2 1\na  A-G\nb  ACG\n4 1 2\n", 1);
  // The middle pattern, a gap over C, is dropped, which leaves A/A with count 4 in gene 1 and G/G
  // with count 2 in gene 2. The gene bounds have to move with it: genePatt[1] falls from 2 to 1
  // and lgene[0] from 5 to 4.
  EXPECT_EQ(com.npatt, 2);
  EXPECT_EQ(Counts(), (std::vector<double>{4, 2}));
  EXPECT_EQ(com.ls, 6);
  EXPECT_EQ(com.genePatt[1], 1);
  EXPECT_EQ(com.lgene[0], 4);
  EXPECT_EQ(com.lgene[1], 6);
  // every pattern holds a gap: no sites left, nothing to fit
  Result none = Read("2 2 P\na  A-\nb  -C\n3 4\n", 1);
  // The reader ends the run with status 255 here instead of returning with an empty set of
  // patterns.
  EXPECT_EQ(none.status, 255);
  EXPECT_NE(
      none.out.find("\nError: cleandata = 1 removed all 2 site patterns of the sequence file"),
      std::string::npos)
      << none.out;
}

// The printed compressed data read back as pattern input give the same data.
TEST(ReadSeq, PrintedPatternsReadBack) {
  // Each text is read as plain sites, printed as patterns and read again. The one-site case
  // matters because its only count is 1: a sum of 1 is taken as frequencies and leaves ls at the
  // number of patterns, which is also 1, so the number of sites survives the trip.
  struct Case {
    const char* what;
    std::string text;
    int cleandata;
  } cases[] = {
      {"one gene, states", "3 7\na  ACGTTAC\nb  ACGTTAA\nc  AAGTTAC\n", 1},
      {"one site", "2 1\na  A\nb  C\n", 0},
      {"three genes, ambiguity characters kept",
       "3 12 GC\na  ACGRCGAC-ACG\nb  ACGACGACTACC\nc  NNNACGACTACG\n", 0},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(Read(c.text, c.cleandata).ret, 0) << c.what;
    // A full copy of the global, taken before the second Read overwrites it.
    Com first = com;
    char* buf = nullptr;
    size_t len = 0;
    FILE* out = open_memstream(&buf, &len);
    PrintPatternData(out);
    // buf and len are sure to describe the whole text only once the stream is flushed or closed,
    // so the stream is closed before the string is built from them. The buffer then belongs to the
    // caller and is released with free.
    fclose(out);
    std::string printed(buf, len);
    free(buf);
    Result r = Read(printed, c.cleandata);
    ASSERT_EQ(r.ret, 0) << c.what << "\n" << printed << r.out;
    EXPECT_EQ(com.readpattern, 1);
    // In the first case the columns AAA and TTT occur twice, so 7 sites give 5 patterns. The
    // second reading sees 5 columns and must get back to 7 sites from the printed counts.
    EXPECT_EQ(com.npatt, first.npatt) << c.what;
    EXPECT_EQ(com.ls, first.ls) << c.what;
    EXPECT_EQ(com.fpatt, first.fpatt) << c.what;
    EXPECT_EQ(com.seqname, first.seqname) << c.what;
    EXPECT_EQ(com.seqdata, first.seqdata) << c.what;
    EXPECT_EQ(com.ngene, first.ngene) << c.what;
    // lgene[g] and genePatt[g + 1] are both end positions, in sites and in patterns, so a single
    // loop over the genes compares them. The start of the first gene, genePatt[0], is not looked
    // at.
    for (int g = 0; g < com.ngene; g++) {
      EXPECT_EQ(com.lgene[g], first.lgene[g]) << c.what;
      EXPECT_EQ(com.genePatt[g + 1], first.genePatt[g + 1]) << c.what;
    }
  }
}

TEST(ReadSeq, SeveralDataSetsAndAnEmptyOne) {
  // The settings are reset once for the whole stream, not between data sets, which is why this
  // test calls ReadFile directly instead of Read.
  ResetSettings();
  // The name appears in the message expected below; the data themselves come from the string.
  com.seqf = "sets.phy";
  com.ndata = 3;
  std::string text = "2 4\na  ACGT\nb  ACGA\n\n2 0\na\nb\n2 3 I\nc  TT\nd  TC\n\nT\nA\n";
  FILE* f = fmemopen(text.data(), text.size(), "r");
  // The first call must stop at the end of the first data set and leave the stream there. Its
  // columns AA, CC, GG and TA differ, hence 4 patterns.
  EXPECT_EQ(ReadFile(f, 0).ret, 0);
  EXPECT_EQ(com.npatt, 4);
  // A data set without sites leaves nothing to fit: the run ends there.
  Result empty = ReadFile(f, 0);
  EXPECT_EQ(empty.status, 255);
  EXPECT_NE(
      empty.out.find(
          "\nError: this data set of the sequence file sets.phy has no sites: nothing to fit.\n"),
      std::string::npos)
      << empty.out;
  fclose(f);
}

// Real alignments. Expected values from an independent reader:
//   /usr/bin/python3 tests/data/fixtures/count_patterns.py tests/data/fixtures/<file> <schema>
// (schema nexus, phylip, or phylip-i for woodmouse.phy; for primates_iqtree.nex
// after its "datatype=nucleotide" is changed to "dna", which DendroPy asks for).
TEST(ReadSeq, RealAlignments) {
  // the first pattern counts of the primate alignment, in every layout
  const std::vector<double> P = {128, 59, 9, 107, 1, 1, 6, 1, 2, 79};
  // Each file is read with cleandata 0 and 1. ls, npatt and first are expected for 0, and lsClean,
  // npattClean and firstClean for 1. The first vectors hold the counts of the first ten patterns,
  // which also pins the order in which patterns are numbered. For the primates 10 sites and 10
  // patterns go, yet the first ten counts stay the same.
  struct Case {
    const char* file;
    int ns, ls, npatt, lsClean, npattClean;
    std::vector<double> first, firstClean;
    const char* name0;
  } cases[] = {
      // clang-format off
      {"primates.nex", 12, 898, 413, 888, 403, P, P, "Tarsius_syrichta"},
      {"examples/primates.phy", 12, 898, 413, 888, 403, P, P, "Tarsius_syrichta"},
      // the same alignment as written by IQ-TREE 2 and R ape (see fixtures/README.md)
      {"primates_iqtree.fa", 12, 898, 413, 888, 403, P, P, "Tarsius_syrichta"},
      {"primates_iqtree.phy", 12, 898, 413, 888, 403, P, P, "Tarsius_syrichta"},
      {"primates_ape_interleaved.phy", 12, 898, 413, 888, 403, P, P, "Tarsius_syrichta"},
      // strict PHYLIP (names of 10 characters run into the sites), written by DendroPy;
      // IQ-TREE 2 finds the same 413 patterns in it (fixtures/README.md)
      {"primates_strict.phy", 12, 898, 413, 888, 403, P, P, "Tarsius_sy"},
      // NEXUS as DendroPy and IQ-TREE 2 write it, and interleaved
      {"primates_dendropy.nex", 12, 898, 413, 888, 403, P, P, "Tarsius_syrichta"},
      {"primates_iqtree.nex", 12, 898, 413, 888, 403, P, P, "Tarsius_syrichta"},
      {"primates_interleaved.nex", 12, 898, 413, 888, 403, P, P, "Tarsius_syrichta"},
      {"woodmouse.phy", 15, 965, 65, 910, 46,
       {1, 2, 12, 1, 16, 8, 1, 1, 1, 1}, {262, 260, 225, 113, 1, 1, 2, 1, 1, 1}, "No305"},
      {"h3n2_dated.phy", 19, 1407, 111, 1404, 108,
       {397, 331, 293, 234, 1, 4, 1, 4, 1, 2}, {397, 331, 293, 234, 1, 4, 1, 4, 1, 2}, "KF789866@2013.404"},
      // clang-format on
  };
  for (const auto& c : cases) {
    for (int clean = 0; clean <= 1; clean++) {
      // Each pass resets the settings and opens the file anew, because the previous reading has
      // changed com and used up its stream.
      ResetSettings();
      FILE* f = fopen(Fixture(c.file).c_str(), "r");
      ASSERT_TRUE(f) << c.file;
      Result r = ReadFile(f, clean);
      fclose(f);
      ASSERT_EQ(r.ret, 0) << c.file << "\n" << r.out;
      EXPECT_EQ(com.ns, c.ns) << c.file;
      EXPECT_EQ(com.ls, clean ? c.lsClean : c.ls) << c.file;
      EXPECT_EQ(com.npatt, clean ? c.npattClean : c.npatt) << c.file;
      // Needs at least ten patterns; the smallest number in the table is 46.
      std::vector<double> first(com.fpatt.begin(), com.fpatt.begin() + 10);
      EXPECT_EQ(first, clean ? c.firstClean : c.first) << c.file;
      // The name depends on the format as well as on the alignment: strict PHYLIP keeps 10
      // characters, so the same species is Tarsius_sy there and Tarsius_syrichta in the other
      // primate files.
      EXPECT_EQ(com.seqname[0], c.name0) << c.file;
    }
  }
}

TEST(ReadSeq, EchoIntoTheOutputFile) {
  char* buf = nullptr;
  size_t len = 0;
  FILE* out = open_memstream(&buf, &len);
  // cleandata is 1 and the columns with N and the gap are removed, so the output holds the data
  // both before and after the removal.
  Read("2 6\na  ANGTAC\nb  ACG-AC\n", 1, out);
  fclose(out);
  std::string text(buf, len);
  free(buf);
  // The echo pads names with blanks to a fixed width: a one-letter name and 42 blanks put the
  // sites at column 44.
  std::string name = "a" + std::string(40, ' ') + "  ";
  EXPECT_NE(text.find("\nBefore deleting alignment gaps\n      2      6\n\n" + name + "ANGTAC\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\nAfter deleting gaps. 4 sites\n      2      4\n"), std::string::npos)
      << text;
  // The four sites left are AA, GG, AA and CC. The first and third share a pattern, so the header
  // of the printed patterns says 3, not 4.
  EXPECT_NE(text.find("\nPrinting out site pattern counts\n\n\n         2          3  P\n"),
            std::string::npos)
      << text;
}

TEST(ReadSeq, LinesLongerThanAnyBuffer) {
  // 25000 sites on one line: far longer than a line buffer of 10000 bytes
  std::string a, b;
  // The divisions by 13 and 11 shift the order of the letters every few sites, so that neither
  // sequence simply repeats with period 4. A piece lost or read twice at a buffer boundary would
  // then show in the comparison. For h = 13 the first index is (91 + 1) % 4 = 0, a T.
  for (int h = 0; h < 25000; h++) {
    a += "TCAG"[(h * 7 + h / 13) % 4];
    b += "TCAG"[(h * 5 + h / 11) % 4];
  }
  for (const char* layout : {"", " I"}) {
    Result r = Read("2 25000" + std::string(layout) + "\nfirst  " + a + "\nsecond  " + b + "\n");
    ASSERT_EQ(r.ret, 0) << layout;
    EXPECT_EQ(SequenceOf(0), a) << layout;
    EXPECT_EQ(SequenceOf(1), b) << layout;
  }
}

TEST(ReadSeq, ScreenMessages) {
  // shown lists pieces of the output. Each is searched for from the start of the text, so their
  // order on the screen is not tested. Progress lines end in \r while more sequences follow and in
  // \n after the last one, and blanks within the pieces count.
  struct Case {
    std::string text;
    int cleandata;
    std::vector<std::string> shown;
  } cases[] = {
      {"2 4\na  ACGT\nb  ACGA\n",
       0,
       {"\nns = 2  \tls = 4\n", "Reading sequences, sequential format..\n",
        "Reading seq # 2: b     \n", "\nSequences read..\n", "Counting site patterns.. ",
        "           4 site patterns at   4 sites, "}},
      {"2 4 I\na  AC\nb  AC\n\nGT\nGA\n",
       0,
       {"Reading sequences, interleaved format..\n", "Reading seq # 1: a     \r",
        "\nblock   1:      2      2\nblock   2:      4      4"}},
      {"2 3 P\na  ACG\nb  ACT\n10 5 5\n", 0, {"\n3 site patterns read, 20 sites\n"}},
      {"2 4\na  AC-T\nb  ACGA\n",
       1,
       {"\nSites with gaps or missing data are removed.", "\n     1 ambiguity characters in seq. 1",
        "\n1 sites are removed.   3"}},
  };
  for (const auto& c : cases) {
    // Run with noisy at 3, whereas the other tests leave it at 0 through the default argument of
    // Read.
    Result r = Read(c.text, c.cleandata, nullptr, 3);
    ASSERT_EQ(r.ret, 0) << r.out;
    for (const auto& s : c.shown)
      EXPECT_NE(r.out.find(s), std::string::npos) << s << "\nin\n" << r.out;
  }
}

TEST(ReadSeq, BootstrapEndsTheRun) {
  // boot.txt is written to the current directory, so the test moves to a directory of its own and
  // remembers where it came from. The process number in the name keeps test programs running at
  // the same time apart.
  auto old = std::filesystem::current_path();
  auto dir = std::filesystem::temp_directory_path() / ("seqread-boot-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::filesystem::current_path(dir);
  ResetSettings();
  // Set after ResetSettings and before the reading, which is why this test opens its own stream:
  // Read would reset the settings again.
  com.bootstrap = 2;
  std::string text = "2 4\na  ACGT\nb  ACGA\n";
  FILE* f = fmemopen(text.data(), text.size(), "r");
  Result r = ReadFile(f, 0);
  fclose(f);
  // Once the bootstrap samples are written the run ends through RunEnd, but with status 0, as
  // opposed to the 255 of an error. These two checks are expectations, so a failure still reaches
  // the lines that restore the directory.
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(std::filesystem::exists(dir / "boot.txt"));
  // The process leaves the directory before it is deleted; otherwise later tests would run in a
  // directory that no longer exists.
  std::filesystem::current_path(old);
  std::filesystem::remove_all(dir);
}

TEST(ReadSeq, BadInput) {
  // message is a part of the expected output, not all of it. Numbers in it follow from the text:
  // gene lengths 3 and 2 add up to 5 against 6 sites in the header, giving "6 != 5", and a
  // sequence that stops after ACGT and AC has 6 sites, so the end is reported at site 7.
  struct Case {
    const char* what;
    std::string text;
    const char* message;
  } cases[] = {
      {"no sequences", "0 10\n", "0 sequences in the header"},
      {"negative sequences", "-3 10\n", "-3 sequences in the header"},
      {"negative sites", "2 -5\n", "-5 sites in the header"},
      {"too many sequences", "6001 10\n", "too many sequences.. raise NS?"},
      {"no data set left", "\n\n", "no data set left in the sequence file"},
      {"sizes not numbers", "two four\na  ACGT\n",
       "Trying nexus format.\nError: nexus format: end of file before \"begin data\""},
      {"NEXUS without nchar", "#NEXUS\nbegin data;\ndimensions ntax=2;\n", "nchar= expected"},
      {"NEXUS without matrix", "#NEXUS\nbegin data;\ndimensions ntax=2 nchar=4;\n",
       "end of file before \"matrix\""},
      {"header line ends the file", "2 4", "ReadSeq: first line"},
      {"bad option letter", "2 4 X\n", "\nBad option 'X' in first line of seqfile\n"},
      {"C without G", "2 6 C\n", "option C?"},
      {"C with sites not a multiple of 3", "2 7 GC\n", "option C?"},
      {"C with P", "2 6 GCP\n", "partterns for coding sequences (G C P) not implemented."},
      {"GC and one more G", "2 6 GCG\nG 2 3 3\n", "incorrect option format, use GC?"},
      {"G line does not start with G", "2 6 G\nH 2 3 3\n",
       "Bad option 'H' in option lines in seqfile\n"},
      {"comment not closed", "2 6 G\n[open\n", "expecting ]"},
      {"number of genes missing", "2 6 G\nG x\n", "expecting #gene here.."},
      {"too many genes", "2 6 G\nG 501 1\n", "raise NGENE?"},
      {"gene lengths missing", "2 6 G\nG 2 3\n", "EOF at lgene"},
      {"negative gene length", "2 6 G\nG 2 3\n-1\n", "length -1 of gene 2?"},
      {"gene lengths do not add up", "2 6 G\nG 2 3 2\n",
       "\n     6 != 5\nOption G: total length over genes is not correct\n"},
      {"gene mark out of range", "2 4 G\nG 3\n1241\n", "\ngene mark 4 at 3?\n"},
      {"file ends in gene marks", "2 6 G\nG 3\n1122", "end of file in the gene marks, at site 5"},
      {"gene mark not a number", "2 10 G\nG 10\n1 2 3 x\n",
       "gene mark of site 4 missing or not a number"},
      {"marks with pattern input", "2 6 P G\nG 3\n112233\n", "option PG: use number of patterns"},
      {"file ends before a sequence", "2 4\na  ACGT\n", "EOF?"},
      {"only blank lines for a sequence", "2 4\na  ACGT\n\n\n",
       "error in sequence data file: empty line (seq 2)\n"},
      {"file ends inside a sequence", "2 8\na  ACGT\nAC\n",
       "\nEOF at site 7, seq 1 of the sequence file "},
      {"foreign letter", "2 4\na  ACXT\nb  ACGT\n",
       "\nError: 'X' at site 3 of seq 1 (a) in the sequence file is not a nucleotide or ambiguity "
       "code; change 'X' to a nucleotide or ambiguity code (N or ? for missing data, - for a "
       "gap).\n"},
      // a letter that is no nucleotide: the message says what the file looks like
      {"protein data", "3 12\nhuman  MKVLAAGIVEQP\nmouse  MKVLSAGIVEQP\nrat    MKILAAGLVEQP\n",
       "'L' at site 4 of seq 1 (human) in the sequence file is not a nucleotide or ambiguity code; "
       "the "
       "file looks like protein data (letters such as E, F, I, L, P, Q), and tavorn reads "
       "nucleotides "
       "only (DNA or RNA).\n"},
      {"protein data, one blank after the names", "2 12\nhuman MKVLAAGIVEQP\nmouse MKVLSAGIVEQP\n",
       "the file looks like protein data"},
      {"protein data in NEXUS",
       "#NEXUS\nbegin data;\ndimensions ntax=2 nchar=6;\nmatrix\na MKVLEQ\nb MKILEQ\n;\n",
       "'L' at site 4 of seq 1 (a) in the NEXUS file  is not a nucleotide or ambiguity code; the "
       "file "
       "looks like protein data"},
      {"NEXUS saying protein",
       "#NEXUS\nbegin data;\ndimensions ntax=2 nchar=6;\nformat datatype=protein;\n",
       "holds protein data (datatype=protein): tavorn reads nucleotides only"},
      {"a name of two words and one blank before the sites",
       "2 8\nHomo sapiens ACGTACGT\nPan ACGTACGT\n",
       "'p' at site 3 of seq 1 (Homo) in the sequence file is not a nucleotide or ambiguity code; "
       "it "
       "looks like part of a name: end each name with two blanks"},
      {"dot in the first sequence", "2 4\na  AC.T\nb  ACGT\n",
       "Error in sequence data file: . in 1st seq.?"},
      {"more sites on the last line", "2 4\na  ACGTA\nb  ACGT\n",
       "seq 1 (a) has 5 sites, the header of the sequence file says 4"},
      {"fewer sites in the header, the next name read as sites", "2 5\na  ACGT\nb  ACGA\n",
       "seq 1 (a) has 4 sites, the header of the sequence file says 5"},
      {"more sequences", "2 4\na  ACGT\nb  ACGT\nc  ACGT\n",
       "more sequences or sites in the file than the header says"},
      {"more sites, sequence over two lines", "2 4\nalpha\nAC\nGTT\nbeta\nACGT\n",
       "seq 1 (alpha) holds more sites"},
      {"interleaved: more sites on a line", "2 4 I\na  AC\nb  ACGTA\n",
       "seq 2 (b) holds more sites than the 4 of the header"},
      {"interleaved: one block too many", "2 4 I\na  ACGT\nb  ACGT\n\nAC\nAC\n",
       "more sequences or sites in the file"},
      {"interleaved: name alone on its line", "2 4 I\nalpha\nACGT\nbeta\nACGT\n",
       "seq 1 (alpha): no sites after the name"},
      {"interleaved: file ends in a block", "2 8 I\na  ACGT\nb  ACGT\n\nACGT\n",
       "\nerr reading site 5, seq 2 group 2\nsites read in each seq: 8 4\nError: EOF? the sequence "
       "file "},
      {"interleaved: empty line", "2 8 I\na  ACGT\n\nb  ACGT\n",
       "\n1, seq 2 group 1\nError: empty line.."},
      {"interleaved: foreign letter", "2 4 I\na  ACGT\nb  AZGT\n", "\nerr:Z at 2 seq 2 block 1."},
      {"interleaved: dot in the first sequence", "2 4 I\na  A.GT\nb  ACGT\n",
       "err: . in 1st seq, group 0.\n"},
      {"FASTA: unequal lengths", ">a\nACGT\n>b\nACG\n>c\nAC\n",
       "seq 2 (b) has 3 sites and seq 1 (a) 4: the sequences of a FASTA file must be aligned"},
      {"FASTA: file ends after a name", ">a\nACGT\n>b\n", "seq 2 (b) has 0 sites and seq 1 (a) 4"},
      {"FASTA: empty name", ">a\nACGT\n> b\nACGT\n",
       "sequence 2 of the FASTA file has no name after \">\""},
      {"FASTA: duplicate names", ">a\nACGT\n>a x\nACGT\n",
       "sequences 1 and 2 have the same name a"},
      {"FASTA: foreign letter", ">a\nACJT\n>b\nACGT\n",
       "seq 1 (a): 'J' at site 3 is not a nucleotide or ambiguity code"},
      {"FASTA: dot in the first sequence", ">a\nA.GT\n>b\nACGT\n", ". in 1st seq.?"},
      {"PHYLIP, single blank: wrong site count in the header", "2 5\nalpha ACGT\nbeta ACGA\n",
       "seq 1 (alpha) has 4 sites, the header of the sequence file says 5"},
      {"PHYLIP interleaved without I: wrong site count", "2 9\na ACGT\nb TTTT\n\nACGA\nTTTC\n",
       "seq 1 (a) has 8 sites, the header of the sequence file says 9"},
      {"PHYLIP, single blank: foreign letter", "2 4\nalpha ACXT\nbeta ACGA\n",
       "'X' at site 3 of seq 1 (alpha) in the sequence file is not a nucleotide or ambiguity code"},
      {"pattern count missing", "2 3 P\na  ACG\nb  ACG\n10 5\n",
       "the count of site pattern 3 is missing or not a number"},
      {"pattern count not a number", "2 3 P\na  ACG\nb  ACG\n10 x 5\n",
       "the count of site pattern 2 is missing or not a number"},
  };
  for (const auto& c : cases) {
    Result r = Read(c.text);
    // Status 255 shows that the reader ended the run itself; a ReadSeq that returned would leave
    // -9 here. Expectations are used so that one wrong message does not hide the results of the
    // remaining cases.
    EXPECT_EQ(r.status, 255) << c.what << "\n" << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.what << "\n" << r.out;
  }
}
