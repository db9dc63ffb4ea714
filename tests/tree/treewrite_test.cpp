#include "tree/treewrite.h"

#include <gtest/gtest.h>

#include "tree/conversions.h"
#include "tree_helpers.h"

namespace {

struct WriteCase {
  const char* in;
  int spnames, printopt;
  const char* out;
};

class WriteTreeTest : public testing::TestWithParam<WriteCase> {};

TEST_P(WriteTreeTest, Formats) {
  const WriteCase& c = GetParam();
  SetSequences({"a", "b", "c", "d"});
  ASSERT_EQ(ReadTreeText(c.in), 0) << c.in;
  EXPECT_EQ(TreeString(c.spnames, c.printopt), c.out);
}

INSTANTIATE_TEST_SUITE_P(
    Flags, WriteTreeTest,
    testing::Values(
        WriteCase{"((1,2),3,4);", 0, 0, "((1, 2), 3, 4);"},
        WriteCase{"((1,2),3,4);", 1, 0, "((a, b), c, d);"},
        WriteCase{"((a:0.1,b:0.2):0.3,c:0.4,d:0.5);", 1, PrBranch,
                  "((a: 0.100000, b: 0.200000): 0.300000, c: 0.400000, d: 0.500000);"},
        // the root's length only when the file gave one
        WriteCase{"((a:1,b:2):3,c:4,d:5):0.7;", 0, PrBranch,
                  "((1: 1.000000, 2: 2.000000): 3.000000, 3: 4.000000, 4: 5.000000): 0.700000;"},
        // numbers: tips "%d_" with names only, interior " %d " after ")"
        WriteCase{"((a,b),c,d);", 1, PrNodeNum, "((1_a, 2_b) 6 , 3_c, 4_d) 5 ;"},
        WriteCase{"((a,b),c,d);", 0, PrNodeNum, "((1, 2) 6 , 3, 4) 5 ;"},
        // whole labels without decimals; 0 and -1 never written
        WriteCase{"((a,b)#1,c#2,d#0);", 1, PrLabel, "((a, b)'#1', c'#2', d);"},
        // one fractional label switches every label to five decimals
        WriteCase{"((a,b)#0.5,c#2,d);", 1, PrLabel, "((a, b)'#0.50000', c'#2.00000', d);"},
        // ages where not 0, the root's after the closing parenthesis
        WriteCase{"((a,b)@0.5,c,d)@1.25;", 1, PrAge, "((a, b) @0.500, c, d) @1.250;"},
        WriteCase{"((a:0.1,b:0.1)#1@0.1:0.2,c:0.3,d:0.3)@0.3;", 1, PrLabel | PrAge | PrBranch,
                  "((a: 0.100000, b: 0.100000)'#1' @0.100: 0.200000, c: 0.300000, d: 0.300000) "
                  "@0.300;"}));

// Names that the notation would take apart are written in quotes, and read
// back, by this program and by DendroPy, as the same names; the others stay
// bare ("@" carries a tip date, "_" is kept as written).
TEST(WriteTree, NamesInQuotesWhereNeeded) {
  const std::vector<std::string> names = {"Homo sapiens", "b,c",  "d(e)", "o'c",
                                          "x:y;z",        "q\"r", "[n]",  "KF789866@2013.404",
                                          "Pan_paniscus"};
  SetSequences(names);
  ASSERT_EQ(
      ReadTreeText("(((1:0.1,2:0.2):0.05,(3:0.3,4:0.4):0.06):0.07,5:0.5,(6:0.6,(7:0.7,8:0.8):0.08,"
                   "9:0.9):0.09);"),
      0);
  std::vector<std::string> clades = Clades();
  std::string written = TreeString(1, PrBranch);
  EXPECT_EQ(
      written,
      "((('Homo sapiens': 0.100000, 'b,c': 0.200000): 0.050000, ('d(e)': 0.300000, 'o''c': "
      "0.400000): 0.060000): 0.070000, 'x:y;z': 0.500000, ('q\"r': 0.600000, ('[n]': 0.700000, "
      "KF789866@2013.404: 0.800000): 0.080000, Pan_paniscus: 0.900000): 0.090000);");
  EXPECT_EQ(TreeString(1, PrNodeNum).substr(0, 40), "((('1_Homo sapiens', '2_b,c') 12 , ('3_d");

  SetSequences(names);
  ASSERT_EQ(ReadTreeText(written), 0);
  EXPECT_EQ(Clades(), clades);

  if (!HaveDendroPy()) GTEST_SKIP() << "/usr/bin/python3 has no dendropy";
  std::string path = testing::TempDir() + "quoted_names.tre";
  FILE* f = fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs(written.c_str(), f);
  fclose(f);
  EXPECT_EQ(DendroPyClades(path, "newick"), clades);
  remove(path.c_str());
}

TEST(WriteTree, NoRootLengthAfterRerooting) {
  SetSequences({"a", "b", "c", "d"});
  ASSERT_EQ(ReadTreeText("((a:0.1,b:0.2):0.3,c:0.4,d:0.5);"), 0);
  MoveRoot(5);  // the node above a and b; the old root becomes its first son
  EXPECT_EQ(TreeString(1, PrBranch),
            "((c: 0.400000, d: 0.500000): 0.300000, a: 0.100000, b: 0.200000);");
}

TEST(PrintBranchList, OneBasedPairs) {
  SetSequences(4);
  ASSERT_EQ(ReadTreeText("((1,2),3,4);"), 0);
  EXPECT_EQ(Written(PrintBranchList), "   5..6     6..1     6..2     5..3     5..4  ");
}

// Trees written with each flag read back to the same tree. Labels and ages
// sit on interior nodes: after a tip name the reader takes them as part of
// the name.
struct RoundTrip {
  const char* in;
  int printopt;
};

class RoundTripTest : public testing::TestWithParam<RoundTrip> {};

TEST_P(RoundTripTest, WriteReadWrite) {
  const RoundTrip& c = GetParam();
  SetSequences({"Homo sapiens", "Pan", "Gorilla", "Pongo", "Hylobates", "KF789866@2013.404"});
  ASSERT_EQ(ReadTreeText(c.in), 0);
  std::vector<std::string> clades = Clades(), topology = Clades(false);
  std::vector<double> labels, ages;
  for (int i = 0; i < tree.nnode; i++) labels.push_back(nodes[i].label);
  for (int i = 0; i < tree.nnode; i++) ages.push_back(nodes[i].age);
  std::string text = TreeString(1, c.printopt);

  ASSERT_EQ(ReadTreeText(text), 0) << text;
  if (c.printopt & PrBranch) {
    EXPECT_EQ(Clades(), clades) << text;
  }
  EXPECT_EQ(Clades(false), topology) << text;
  EXPECT_EQ(TreeString(1, c.printopt), text);
  for (int i = 0; i < tree.nnode; i++) {
    if (c.printopt & PrLabel) {
      EXPECT_EQ(nodes[i].label, labels[i] > 0 ? labels[i] : -1);
    }
    if (c.printopt & PrAge) {
      EXPECT_NEAR(nodes[i].age, ages[i], 5e-4);
    }
  }
}

const char* const six =
    "(((Homo sapiens:0.0406,Pan:0.0542):0.0194,Gorilla:0.0541)#1@0.25:0.054,"
    "(Pongo:0.0922,KF789866@2013.404:0.1)#2.5:0.03,Hylobates:0.1085)@0.5;";

INSTANTIATE_TEST_SUITE_P(Flags, RoundTripTest,
                         testing::Values(RoundTrip{six, 0}, RoundTrip{six, PrBranch},
                                         RoundTrip{six, PrLabel}, RoundTrip{six, PrAge},
                                         RoundTrip{six, PrBranch | PrLabel | PrAge},
                                         RoundTrip{"((1,2),(3,4),(5,6));", PrBranch}));

// The largest tree, as deep as it can be: a caterpillar of NS tips.
TEST(RoundTrip, CaterpillarOfAllSequences) {
  SetSequences(NS);
  std::string text = "s1:0.5";
  for (int i = 2; i <= NS; i++) text = "(" + text + ",s" + std::to_string(i) + ":0.25):0.125";
  ASSERT_EQ(ReadTreeText(text + ";"), 0);
  EXPECT_EQ(tree.nbranch, 2 * NS - 2);
  std::string written = TreeString(1, PrBranch);
  ASSERT_EQ(ReadTreeText(written), 0);
  EXPECT_EQ(TreeString(1, PrBranch), written);
  EXPECT_DOUBLE_EQ(nodes[0].branch, 0.5);
  EXPECT_DOUBLE_EQ(nodes[NS - 1].branch, 0.25);
}

// Node numbers read back as number_name tips; the interior numbers after ")"
// are read as the names of the clades.
TEST(RoundTrip, NodeNumbersOnTipsOnly) {
  SetSequences({"a", "b", "c", "d"});
  ASSERT_EQ(ReadTreeText("(3_a,2_b,(1_c,4_d));"), 0);
  EXPECT_EQ(TreeString(0, 0), "(3, 2, (1, 4));");
  EXPECT_EQ(com.seqname[2], "3_a");  // the token becomes the name
  SetSequences({"a", "b", "c", "d"});
  ASSERT_EQ(ReadTreeText("((a,b),c,d);"), 0);
  std::string text = TreeString(1, PrNodeNum);
  ASSERT_EQ(ReadTreeText(text), 0) << text;
  EXPECT_EQ(TreeString(0, 0), "((1, 2), 3, 4);");
  EXPECT_EQ(nodes[5].nodeStr, "6");
}

TEST(IndependentReader, DendroPyReadsWrittenTree) {
  if (!HaveDendroPy()) GTEST_SKIP() << "/usr/bin/python3 has no dendropy";
  SetSequences({"Homo_sapiens", "Pan", "Gorilla", "Pongo", "Hylobates", "Macaca"});
  ASSERT_EQ(ReadTreeText("((((Homo_sapiens:0.0406,Pan:0.0542):0.0194,Gorilla:0.0541):0.054,"
                         "Pongo:0.0922):0.0317,Hylobates:0.1085,Macaca:0.2);"),
            0);
  std::vector<std::string> want = {"Gorilla 0.054100",
                                   "Gorilla,Homo_sapiens,Pan 0.054000",
                                   "Gorilla,Homo_sapiens,Pan,Pongo 0.031700",
                                   "Homo_sapiens 0.040600",
                                   "Homo_sapiens,Pan 0.019400",
                                   "Hylobates 0.108500",
                                   "Macaca 0.200000",
                                   "Pan 0.054200",
                                   "Pongo 0.092200"};
  ASSERT_EQ(Clades(), want);
  char path[] = "/tmp/tavorn_treeXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  FILE* f = fdopen(fd, "w");
  WriteTreeP(f, 1, PrBranch);
  fputc('\n', f);
  fclose(f);
  EXPECT_EQ(DendroPyClades(path, "newick"), want);
  remove(path);
}

}  // namespace
