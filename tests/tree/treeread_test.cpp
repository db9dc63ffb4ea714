/*
 * The tests put a text into a temporary file, read it with the tree reader, and check what it left
 * in the globals com, tree and nodes, mostly by writing the tree back as a string. SetSequences
 * comes first in each test, because tips are looked up among its names and numbers and it
 * allocates the nodes; it also resets the settings, so com.clock is set after it. Where a file has
 * a head, ReadTreeFileHeader must leave it at the first tree for ReadTreeP to go on from. Input
 * that must be refused runs inside EndsRun, which catches the end of the run and returns the
 * printed message.
 */
#include "tree/treeread.h"

#include <gtest/gtest.h>

#include "tree_helpers.h"

namespace {

// The father and son of each branch, counted from 0 and in branch order. It pins down the numbers
// of the inner nodes, which the written tree does not show.
std::vector<std::pair<int, int>> BranchTable() {
  std::vector<std::pair<int, int>> b;
  for (int i = 0; i < tree.nbranch; i++) b.emplace_back(tree.branches[i][0], tree.branches[i][1]);
  return b;
}

// ---- the head of the tree file ----

struct HeadCase {
  const char* text;
  // ntree is -1 where the text announces no number of trees, as in the NEXUS cases and the files
  // that begin with the tree itself.
  int ntree, isnexus;
};

class HeaderTest : public testing::TestWithParam<HeadCase> {};

// The cases hold one and the same tree in different wrappings, so a single expected string serves
// them all. Reading it right after the head shows that the head reader consumed neither too little
// nor any part of the tree.
TEST_P(HeaderTest, ThenTheFirstTree) {
  const HeadCase& c = GetParam();
  SetSequences(4);
  FILE* f = TextFile(c.text);
  int ntree = 0, isnexus = 0, hl, hb;
  Quiet([&] { ReadTreeFileHeader(f, ntree, isnexus); });
  EXPECT_EQ(ntree, c.ntree);
  EXPECT_EQ(isnexus, c.isnexus);
  EXPECT_EQ(ReadTreeP(f, hl, hb, 0, 1), 0);
  EXPECT_EQ(TreeString(0, 0), "((1, 2), 3, 4);");
  // What follows the tree, such as "End;" or a comment, must not be taken for another tree.
  EXPECT_EQ(ReadTreeP(f, hl, hb, 0, 1), -1);  // the end of the file
  fclose(f);
}

// A head of two numbers gives sequences and trees, and the first must agree with the 4 sequences
// set above; a single number, as in " 3", is the number of trees.
INSTANTIATE_TEST_SUITE_P(
    Heads, HeaderTest,
    testing::Values(
        HeadCase{"4 2\n((1,2),3,4);\n", 2, 0}, HeadCase{" 3\n((1,2),3,4);", 3, 0},
        HeadCase{"((1,2),3,4);\n", -1, 0}, HeadCase{"\n\n  ((s1,s2),s3,s4); [comment]\n", -1, 0},
        HeadCase{"#NEXUS\nBegin Trees;\n Translate 1 s1, 2 s2,\n 3 s3, 4 s4;\n"
                 " tree one = [&U] ((1,2),3,4);\nEnd;\n",
                 -1, 1},
        // a table on one line: the first tree is not skipped
        HeadCase{"#NEXUS\nBEGIN TREES;\n  TRANSLATE 1 s1, 2 s2, 3 s3, 4 s4;\n"
                 "  TREE one = ((1,2),3,4);\nEND;\n",
                 -1, 1},
        // no table: the trees name the sequences themselves (DendroPy)
        HeadCase{"#NEXUS\nBEGIN TREES;\n    TREE 1 = ((s1,s2),s3,s4);\nEND;\n", -1, 1},
        HeadCase{"#NEXUS\nbegin trees;\n\n[a comment]\ntree t = [&U] ((1,2),3,4);\n", -1, 1},
        HeadCase{"#NEXUS\nBEGIN TAXA;\n DIMENSIONS NTAX=4;\n TAXLABELS s1 s2 s3 s4;\nEND;\n"
                 "BEGIN TREES;\n  UTREE t=((s1,s2),s3,s4);\nEND;\n",
                 -1, 1}));

struct HeadError {
  const char* text;
  const char* message;
};

class HeaderErrorTest : public testing::TestWithParam<HeadError> {};

TEST_P(HeaderErrorTest, Stops) {
  // Five sequences make the head "4 2" of the first case wrong; the NEXUS cases fail for reasons
  // that do not depend on this number.
  SetSequences(5);
  FILE* f = TextFile(GetParam().text);
  int ntree, isnexus;
  std::string out = EndsRun([&] { ReadTreeFileHeader(f, ntree, isnexus); });
  EXPECT_NE(out.find(GetParam().message), std::string::npos) << out;
  fclose(f);
}

// The NEXUS texts each get one step further before the file ends: no trees block, a block without
// a tree, a translate table without its closing semicolon, and a finished table with no tree after
// it.
INSTANTIATE_TEST_SUITE_P(
    Heads, HeaderErrorTest,
    testing::Values(
        HeadError{
            "4 2\n((1,2),3,4);",
            "\nError: Number of sequences different in tree and seq files. (the head line of the "
            "tree file "},
        HeadError{"#NEXUS\nbegin taxa;\n",
                  "\n# seqs in tree file does not match.  Read as the nexus "
                  "format.\nError: tree err1: EOF.\n"},
        HeadError{"#NEXUS\nbegin trees;\nend;\n", "tree err2: EOF"},
        HeadError{"#NEXUS\nbegin trees;\ntranslate 1 a, 2 b\n", "tree err3: EOF"},
        HeadError{"#NEXUS\nbegin trees;\ntranslate\n1 a, 2 b;", "tree err4: EOF"}));

// Line ends of any kind: the rest of a tree's line is dropped up to its end,
// not up to the end of a file whose lines end in CR alone.
TEST(ReadTreeP, LineEndsOfEveryKind) {
  for (const char* eol : {"\n", "\r\n", "\r"}) {
    SetSequences(4);
    // The "[x]" is the rest of a line that has to be skipped. With "\r" alone, a skip that waited
    // for "\n" would swallow the second tree too, and the second read would find nothing.
    std::string text = std::string("4 2") + eol + "((1,2),3,4); [x]" + eol + "(1,(2,3),4);" + eol;
    FILE* f = TextFile(text);
    int ntree, isnexus, hl, hb;
    Quiet([&] { ReadTreeFileHeader(f, ntree, isnexus); });
    EXPECT_EQ(ntree, 2);
    ASSERT_EQ(ReadTreeP(f, hl, hb, 0, 1), 0);
    EXPECT_EQ(TreeString(0, 0), "((1, 2), 3, 4);");
    ASSERT_EQ(ReadTreeP(f, hl, hb, 0, 1), 0) << "line end " << (eol[0] == '\r' ? "CR" : "LF");
    EXPECT_EQ(TreeString(0, 0), "(1, (2, 3), 4);");
    fclose(f);
  }
}

// A tree file without its head: the tips of the first tree are counted
// (commas in quotes and comments do not separate tips), and the file is
// left at the tree.
TEST(CountTreeTips, CountsTheTipsOfTheNextTree) {
  // A count of -1 stands for text without a complete tree. In the second case the tips are a,
  // 'b,c', d and e, so 4: the commas in the quotes and in [x,y] add nothing, and neither does the
  // tree on the next line.
  struct Case {
    const char* text;
    int tips;
  } cases[] = {{"((a,b),c,d);", 4},
               {"\n[&R] ((a,'b,c')@0.06,(d,e)[x,y]):0.1;\n(a,b);", 4},
               {"(a,(b,(c,(d,(e,f)))));", 6},
               {"((a,b),c", -1},
               {"no tree", -1}};
  for (const Case& c : cases) {
    // The number of sequences stays at 4 even for the tree of six tips, so the count has to come
    // from the text and not from com.ns.
    SetSequences(4);
    FILE* f = TextFile(c.text);
    EXPECT_EQ(CountTreeTips(f), c.tips) << c.text;
    // Only a counted tree has a position to return to: its opening parenthesis, past any blank
    // lines and leading comment.
    if (c.tips > 0) {
      EXPECT_EQ(fgetc(f), '(') << c.text;
    }
    fclose(f);
  }
}

// ---- parenthesis notation ----

TEST(ReadTreeP, RootedTreeNumbering) {
  SetSequences(4);
  int hl, hb;
  ASSERT_EQ(ReadTreeText("((1,2),(3,4));", &hl, &hb), 0);
  EXPECT_EQ(tree.root, 4);
  EXPECT_EQ(tree.nnode, 7);
  // Tips 1 to 4 are nodes 0 to 3, the root takes the next number, 4, and the other inner nodes
  // follow in the order their parentheses open. A branch is listed when its son is met, so 4-5
  // comes before 5-0 and 5-1.
  std::vector<std::pair<int, int>> want{{4, 5}, {5, 0}, {5, 1}, {4, 6}, {6, 2}, {6, 3}};
  EXPECT_EQ(BranchTable(), want);
  EXPECT_EQ(hl, 0);
  EXPECT_EQ(hb, 0);
}

TEST(ReadTreeP, NamesMatchExactlyAndKeepAt) {
  // A name may hold blanks inside, while blanks and tabs after it are dropped. In the third name
  // "@2013.404" belongs to the name; read as an age it would leave a name that matches no
  // sequence.
  SetSequences({"Homo sapiens", "Pan", "KF789866@2013.404", "d"});
  ASSERT_EQ(ReadTreeText("((Homo sapiens   ,Pan\t):0.1,KF789866@2013.404:0.2,\nd );"), 0);
  EXPECT_EQ(TreeString(0, 0), "((1, 2), 3, 4);");
  EXPECT_DOUBLE_EQ(nodes[2].branch, 0.2);
  // Upper and lower case differ: "homo sapiens" is not the sequence "Homo sapiens".
  EXPECT_NE(EndsRun([] {
              ReadTreeText("((homo sapiens,Pan),KF789866@2013.404,d);");
            }).find("\nError: homo sapiens is in the tree file "),
            std::string::npos);
  // a tree from a program that writes the "@" of names as "_": the message
  // names the sequence meant; no such hint for a name without a near one
  std::string out = EndsRun([] { ReadTreeText("((Homo sapiens,Pan),KF789866_2013.404,d);"); });
  EXPECT_NE(out.find("\nError: KF789866_2013.404 is in the tree file "), std::string::npos) << out;
  EXPECT_NE(out.find(" but not in the alignment: did you mean KF789866@2013.404?"),
            std::string::npos)
      << out;
  EXPECT_EQ(EndsRun([] {
              ReadTreeText("((homo sapiens,Pan),KF789866@2013.404,d);");
            }).find("did you mean"),
            std::string::npos);
  // a quote right after a name belongs to the name
  EXPECT_NE(EndsRun([] {
              ReadTreeText("((Pan'x',Homo sapiens),KF789866@2013.404,d);");
            }).find("\nError: Pan'x' is in the tree file "),
            std::string::npos);
}

TEST(ReadTreeP, NamesInUtf8) {
  // The accented letters are two bytes each, all above 127 and so negative where char is signed;
  // they have to pass through the reader unchanged to match.
  SetSequences({"\xc3\x89mys", "M\xc3\xbcs", "c"});
  ASSERT_EQ(ReadTreeText("(M\xc3\xbcs:0.1,\xc3\x89mys:0.2,c);"), 0);
  // The tree names the second sequence first, so the numbers 2, 1 show that tips are matched by
  // name and not by position.
  EXPECT_EQ(TreeString(0, 0), "(2, 1, 3);");
}

TEST(ReadTreeP, LabelsLengthsAndAges) {
  SetSequences({"a", "b", "c"});
  int hl, hb;
  ASSERT_EQ(ReadTreeText("((a:0.1,b:0.2)'#1':0.3,c>0.4);", &hl, &hb), 0);
  // With three tips the root is node 3 and the clade of a and b is node 4.
  EXPECT_EQ(nodes[4].label, 1);
  EXPECT_DOUBLE_EQ(nodes[4].branch, 0.3);
  EXPECT_EQ(nodes[4].nodeStr, "#1");
  EXPECT_DOUBLE_EQ(nodes[2].branch, 0.4);
  EXPECT_EQ(hl, 1);
  EXPECT_EQ(hb, 1);

  // ">" gives a length without counting as one; "<" is a label
  ASSERT_EQ(ReadTreeText("((a>0.1,b<2),c);", &hl, &hb), 0);
  EXPECT_EQ(hl, 0);
  EXPECT_EQ(hb, 1);
  EXPECT_EQ(nodes[1].label, 2);

  // inside quotes: label, length, clade label and age
  com.clock = 1;
  // Each mark in the quotes takes the number after it: "=" the age 1.5, ">" the length 0.25, "<"
  // the label 3; the word before them is passed over. The "@2" after the last parenthesis is the
  // age of the root.
  ASSERT_EQ(ReadTreeText("((a,b)'node=1.5>0.25 <3',c)@2;", &hl, &hb), 0);
  EXPECT_EQ(nodes[4].label, 3);
  EXPECT_DOUBLE_EQ(nodes[4].branch, 0.25);
  EXPECT_DOUBLE_EQ(nodes[4].age, 1.5);
  EXPECT_EQ(nodes[4].fossil, 1);
  EXPECT_DOUBLE_EQ(nodes[3].age, 2);
  EXPECT_EQ(nodes[3].fossil, 1);

  // a mark without a number in quotes is plain text
  ASSERT_EQ(ReadTreeText("((a,b)'clade#A',c);", &hl, &hb), 0);
  // -1 means no label, as opposed to 0, which is a label of its own.
  EXPECT_EQ(nodes[4].label, -1);
  EXPECT_EQ(nodes[4].nodeStr, "clade#A");
  EXPECT_EQ(hb, 0);

  // ages are read without a clock, but mark no calibration
  com.clock = 0;
  ASSERT_EQ(ReadTreeText("((a,b)=1.5,c);"), 0);
  EXPECT_DOUBLE_EQ(nodes[4].age, 1.5);
  EXPECT_EQ(nodes[4].fossil, 0);
}

TEST(ReadTreeP, CopyNamesGivesNamesInOrder) {
  SetSequences(3);
  // With copyname 1 the names in the tree replace s1 to s3, and the order in which they appear
  // gives the tip numbers.
  ASSERT_EQ(ReadTreeText("((human,chimp),gorilla);", nullptr, nullptr, 1), 0);
  EXPECT_EQ(com.seqname, (std::vector<std::string>{"human", "chimp", "gorilla"}));
  // Names are taken over only up to com.ns: the fourth one here has no sequence left to go to.
  EXPECT_NE(EndsRun([] {
              ReadTreeText("((a,b),c,d);", nullptr, nullptr, 1);
            }).find("error in tree: too many species in tree"),
            std::string::npos);
}

TEST(ReadTreeP, EndOfFileGivesNoTree) {
  SetSequences(4);
  // A tree cut off before its semicolon counts as no tree, even with all parentheses closed, and
  // gives -1 instead of ending the run.
  for (const char* text : {"", "  \n", "((1,2),3,4)", "((1,2),3", "[no tree here]"})
    EXPECT_EQ(ReadTreeText(text), -1) << text;
}

// Branch types under clock 2: "$" clade labels spread to the clade, "#"
// labels stay where they are.
TEST(ReadTreeP, BranchTypesFromLabels) {
  SetSequences({"a", "b", "c", "d"});
  com.clock = 2;
  std::string out = Quiet([] { ASSERT_EQ(ReadTreeText("(((a,b)$1,c),d);"), 0); });
  // The two types are 1, for the clade marked $1, and 0, for the branches without a label.
  EXPECT_NE(out.find("\n2 branch types are in tree. Stop if wrong."), std::string::npos);
  EXPECT_EQ(com.nbtype, 2);
  // nodes: 4 root, 5 = (ab,c), 6 = (a,b)
  EXPECT_EQ(nodes[6].label, 1);
  // Tips a and b carry no label in the text; they take the 1 of the clade above them.
  EXPECT_EQ(nodes[0].label, 1);
  EXPECT_EQ(nodes[1].label, 1);
  EXPECT_EQ(nodes[5].label, 0);
  EXPECT_EQ(nodes[2].label, 0);
  EXPECT_EQ(nodes[3].label, 0);

  // A tip's own "#2" wins over the "$1" of its clade, so a gets 2 and b gets 1. The "$0" of the
  // root covers the rest, which makes three types: 0, 1 and 2.
  Quiet([] { ASSERT_EQ(ReadTreeText("(((a#2,b)$1,c),d$0)$0;"), 0); });
  EXPECT_EQ(com.nbtype, 3);
  EXPECT_EQ(nodes[0].label, 2);
  EXPECT_EQ(nodes[1].label, 1);

  // A label 0 is the same as the default, so only one branch type remains and the model has
  // nothing to tell apart.
  EXPECT_NE(EndsRun([] {
              ReadTreeText("(((a,b)#0,c),d);");
            }).find("\nError: need branch labels in the tree for the model..\n"),
            std::string::npos);
  EXPECT_NE(EndsRun([] { ReadTreeText("(((a,b)#7,c),d);"); }).find("branch label in the tree"),
            std::string::npos);
}

// A token right after ")" is the clade's support value or name, never a tip;
// comments in brackets are skipped.
TEST(ReadTreeP, SupportValuesAndNodeNames) {
  SetSequences({"a", "b", "c", "d"});
  struct {
    const char* text;
    const char* support;  // text kept on node 5 (the clade of a and b)
  } cases[] = {
      {"((a:0.1,b:0.2)95:0.3,c:0.4,d:0.5);", "95"},
      {"((a:0.1,b:0.2)0.987:0.3,c:0.4,d:0.5)100;", "0.987"},
      {"((a:0.1,b:0.2)80.5/95:0.3,c:0.4,d:0.5);", "80.5/95"},
      {"((a:0.1,b:0.2) Node7 :0.3,c:0.4,d:0.5)root;", "Node7"},
      {"[&R] ((a:0.1,b:0.2)[&support=95]:0.3,c:0.4,d:0.5);", ""},
      {"((a:0.1,b:0.2)3:0.3,c:0.4,d:0.5);", "3"},  // a number that is also a sequence
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    int hl, hb;
    ASSERT_EQ(ReadTreeText(c.text, &hl, &hb), 0);
    // All cases must write back the same tree, whatever stands after a parenthesis, the last one
    // included. Taken as a tip, the 3 of the last case would put sequence 3 into the tree twice
    // and end the run.
    EXPECT_EQ(TreeString(1, PrBranch),
              "((a: 0.100000, b: 0.200000): 0.300000, c: 0.400000, d: 0.500000);");
    EXPECT_EQ(nodes[5].nodeStr, c.support);
    EXPECT_EQ(nodes[5].label, -1);  // no branch label for the analysis
    EXPECT_EQ(hb, 0);
  }
}

// ---- bad input: a message and the end of the run, never a crash ----

struct BadTree {
  int ns;
  // A string and not a pointer, since some of the texts are built when the cases are made.
  std::string text;
  const char* message;
};

class BadTreeTest : public testing::TestWithParam<BadTree> {};

TEST_P(BadTreeTest, Refused) {
  const BadTree& c = GetParam();
  SetSequences(c.ns);
  std::string out = EndsRun([&] { ReadTreeText(c.text); });
  EXPECT_NE(out.find(c.message), std::string::npos) << out;
}

// A root of n sons: tips when cherries is false, pairs of tips when it is true. Star(3, false) is
// "(1,2,3);" and Star(3, true) is "((1,2),(3,4),(5,6));", which needs 2n sequences.
std::string Star(int n, bool cherries) {
  std::string s = "(";
  for (int i = 0; i < n; i++) {
    if (i) s += ",";
    if (cherries)
      s.append("(")
          .append(std::to_string(2 * i + 1))
          .append(",")
          .append(std::to_string(2 * i + 2))
          .append(")");
    else
      s += std::to_string(i + 1);
  }
  return s + ");";
}

// A tree has one node more than it has branches. "(1,2)(3,4);" gives 4 tips and 2 inner nodes but
// only 4 branches, so 6 is not 4 + 1: two trees stand side by side. The two stars both have 101
// sons at the root, once inner nodes and once tips, and are stopped with different messages.
INSTANTIATE_TEST_SUITE_P(
    Input, BadTreeTest,
    testing::Values(
        BadTree{4, "((1,2),3,4,1);",
                "\nError: seq 1 (s1) occurs more than once in the tree of the tree file "},
        BadTree{4, "((1,2),3);",
                "\nError: seq 4 (s4) of the alignment is missing in the tree of the tree file "},
        BadTree{4, "((1,2),3,4;", "\nError: ; in treefile.\n"},
        BadTree{4, "((1,2),3,9);", "\nError: species number 9 in the tree file "},
        BadTree{4, "((1,2)95:x,3,4);", "number expected after ':'"},
        BadTree{4, "((1,2)95:0.3,3,4)[&R;", "EOF inside a [comment]"},
        BadTree{4, "((1,2)[95,3,4);", "EOF inside a [comment]"},
        BadTree{4, "(((((1,2),3),4)));", "check #seqs and tree: perhaps too many '('?"},
        BadTree{4, "(1,2)(3,4);", "\nnnode     6 != nbranch     4 + 1\n"},
        BadTree{4, "((1,2)'#1", "EOF when reading node label"},
        BadTree{4, "((1,2),3,4)) ;", "more ')' than '('"},
        BadTree{4, "((1,2),3,4),s1;", "outside the parentheses"},
        BadTree{4, "((1:x,2),3,4);", "number expected after ':'"},
        BadTree{4, "((1#,2),3,4);", "number expected after '#'"},
        BadTree{4, "((1<a,2),3,4);", "number expected after '<'"},
        BadTree{4, "((1>),2),3,4);", "number expected after '>'"},
        BadTree{4, "((1,2)@b,3,4);", "number expected after '@'"},
        BadTree{4, "((1,2)=,3,4);", "number expected after '='"},
        BadTree{4, "((1,2)$x,3,4);", "number expected after '$'"},
        BadTree{4, "((1,2)$99999999999,3,4);", "number expected after '$'"},
        BadTree{4, "((1:" + std::string(500, '1') + ",2),3,4);", "number too long"},
        BadTree{4, "((" + std::string(32000, 'x') + ",2),3,4);", "tip name of 32000 or more"},
        BadTree{202, Star(101, true), "\nError: a node with more than 100 sons in the tree file "},
        BadTree{101, Star(101, false), "too many daughter nodes, raise MAXNSONS"},
        BadTree{0, "(1,2);", "\nError: need to know ns before reading tree..\n"}));

TEST(IsNameNumber, Kinds) {
  // The result is 0 for a plain number, 2 for a number followed by "_" and a name, and 1 for any
  // other name. Numbers must lie in 1 to com.ns, so with twelve sequences 12 is the last one
  // allowed and 13 the first refused.
  SetSequences(12);
  EXPECT_EQ(IsNameNumber("12"), 0);
  EXPECT_EQ(IsNameNumber("007"), 0);
  EXPECT_EQ(IsNameNumber("3_human"), 2);
  EXPECT_EQ(IsNameNumber("human"), 1);
  EXPECT_EQ(IsNameNumber("h3_x"), 1);
  EXPECT_EQ(IsNameNumber("1a"), 1);
  EXPECT_EQ(IsNameNumber("KF789866@2013.404"), 1);
  EXPECT_NE(
      EndsRun([] { IsNameNumber("13"); }).find("\nError: species number 13 in the tree file "),
      std::string::npos);
  EXPECT_NE(
      EndsRun([] { IsNameNumber("0_x"); }).find("\nError: species number 0 in the tree file "),
      std::string::npos);
  // Far beyond the range of an int: it has to end the run and not wrap round to some number that
  // would pass.
  EndsRun([] { IsNameNumber("99999999999999999999"); });
  com.ns = 0;
  EXPECT_NE(EndsRun([] { IsNameNumber("1"); }).find("ns=0 in IsNameNumber"), std::string::npos);
}

// ---- branch-list notation ----

TEST(ReadTreeB, BranchList) {
  SetSequences(4);
  int hl, hb;
  // The first number is the count of branches, then come pairs of father and son, counted from 1
  // and free to run over several lines. ReadTreeP takes this notation by itself here, and after
  // the fifth pair drops the rest of the line.
  FILE* f = TextFile("5\n5 1  5 2  5 6\n6 3  6 4 rest of the line\n((1,2),3,4);");
  std::string out = Quiet([&] { ASSERT_EQ(ReadTreeP(f, hl, hb, 0, 1), 0); });
  EXPECT_NE(out.find("\nBranch #  1:   5 ->   1"), std::string::npos) << out;
  EXPECT_NE(out.find("\nBranch #  5:   6 ->   4"), std::string::npos) << out;
  // Node 5 of the list is the one without a father; counted from 0 it is 4.
  EXPECT_EQ(tree.root, 4);
  EXPECT_EQ(TreeString(0, 0), "(1, 2, (3, 4));");
  EXPECT_EQ(ReadTreeP(f, hl, hb, 0, 1), 0);  // the next line is the next tree
  fclose(f);

  // Five branches are announced but the second pair breaks off at the "x": this gives no tree,
  // without ending the run.
  f = TextFile("5 5 1 5 x");
  Quiet([&] { EXPECT_EQ(ReadTreeB(f, 1), -1); });
  fclose(f);
}

class BadBranchListTest : public testing::TestWithParam<BadTree> {};

TEST_P(BadBranchListTest, Refused) {
  const BadTree& c = GetParam();
  SetSequences(c.ns);
  FILE* f = TextFile(c.text);
  // ReadTreeB is called directly, so these lists are read as branch lists whatever ReadTreeP would
  // choose.
  std::string out = EndsRun([&] { ReadTreeB(f, 1); });
  EXPECT_NE(out.find(c.message), std::string::npos) << out;
  fclose(f);
}

// A star whose root is the last sequence itself: StarList(4) is "3 4 1 4 2 4 3". The root has ns -
// 1 sons, so MAXNSONS + 2 sequences give it one more than MAXNSONS.
std::string StarList(int ns) {
  std::string s = std::to_string(ns - 1);
  for (int i = 1; i < ns; i++)
    s.append(" ").append(std::to_string(ns)).append(" ").append(std::to_string(i));
  return s;
}

// Counts and ranges alone do not make a tree. In "2 1 2 2 1" each node is the father of the other,
// so there is no root. In "4 4 1 4 2 5 3 3 5" nodes 3 and 5 form a loop cut off from root 4, and
// in the list ending in "7 5" both 6 and 7 lack a father.
INSTANTIATE_TEST_SUITE_P(
    Input, BadBranchListTest,
    testing::Values(
        BadTree{4, "5 5 1 5 2 5 9 6 3 6 4", "ReadTreeB: node numbers out of range"},
        BadTree{4, "99 5 1", "ReadTreeB: number of branches out of range"},
        BadTree{2, "2 1 2 2 1", "root err"},
        BadTree{4, "3 5 1 5 2 5 3",
                "\n     1     1     1     0\n\nError: branch specification of tree.\n"},
        BadTree{4, "5 5 1 5 2 5 3 6 4 6 3", "ReadTreeB: a node has two fathers"},
        BadTree{3, "4 4 1 4 2 5 3 3 5", "ReadTreeB: node numbers do not form a tree"},
        BadTree{4, "5 5 1 5 2 6 3 6 4 7 5", "ReadTreeB: node numbers do not form a tree"},
        BadTree{MAXNSONS + 2, StarList(MAXNSONS + 2), "too many daughter nodes, raise MAXNSONS"}));

// ---- trees written by other programs, against DendroPy's reading ----

const std::vector<std::string> primates = {
    "Tarsius_syrichta", "Lemur_catta",    "Homo_sapiens", "Pan",
    "Gorilla",          "Pongo",          "Hylobates",    "Macaca_fuscata",
    "M_mulatta",        "M_fascicularis", "M_sylvanus",   "Saimiri_sciureus"};

// The number after the underscore is part of the name and has to survive the reading. The order of
// the names sets the tip numbers but not the result, since clades are compared by name.
const std::vector<std::string> h3n2 = {
    "KF789866_2013.404", "CY148382_2012.835", "GQ895004_2009.481", "CY115546_2009.522",
    "CY001279_2000.133", "CY009150_2000.679", "CY088128_2003.840", "EU103941_2003.500",
    "CY100628_2003.500", "CY032439_2007.486", "CY104616_2008.862", "CY044710_2008.149",
    "KC865620_2011.979", "CY162234_2011.651", "KC892583_2011.955", "KC892695_2011.985",
    "KC892731_2012.255", "KF790252_2012.854", "KF789621_2013.111"};

struct ForeignTree {
  const char* file;
  // The name of the format as DendroPy's own reader expects it; it is handed on unchanged.
  const char* schema;
  // Points to one of the lists above, which outlive all the tests.
  const std::vector<std::string>* names;
  int isnexus;
};

class ForeignTreeTest : public testing::TestWithParam<ForeignTree> {};

TEST_P(ForeignTreeTest, SameCladesAndLengths) {
  const ForeignTree& c = GetParam();
  std::string path = std::string(TAVORN_SOURCE_DIR) + "/tests/tree/data/" + c.file;
  SetSequences(*c.names);
  FILE* f = fopen(path.c_str(), "r");
  ASSERT_NE(f, nullptr) << path;
  int ntree, isnexus, hl, hb;
  Quiet([&] { ReadTreeFileHeader(f, ntree, isnexus); });
  EXPECT_EQ(isnexus, c.isnexus);
  EXPECT_EQ(ntree, -1);
  ASSERT_EQ(ReadTreeP(f, hl, hb, 0, 1), 0);
  EXPECT_EQ(hl, 1);
  // Taken before the next read, which works on the same global tree.
  std::vector<std::string> ours = Clades();
  // The description has a line for each node but the root, and so one for each branch.
  EXPECT_EQ(static_cast<int>(ours.size()), tree.nbranch);
  EXPECT_EQ(ReadTreeP(f, hl, hb, 0, 1), -1);
  fclose(f);
  // The skip comes after the checks that need only this reader, so they still run where DendroPy
  // is not installed.
  if (!HaveDendroPy()) GTEST_SKIP() << "/usr/bin/python3 has no dendropy";
  // Both sides are sorted and give lengths to six decimals, so they agree only if the rooting, the
  // clades and the lengths do.
  EXPECT_EQ(ours, DendroPyClades(path, c.schema));
}

INSTANTIATE_TEST_SUITE_P(
    Files, ForeignTreeTest,
    testing::Values(ForeignTree{"primates_iqtree.tre", "newick", &primates, 0},
                    ForeignTree{"primates_phyml.tre", "newick", &primates, 0},
                    ForeignTree{"primates_raxml.tre", "newick", &primates, 0},
                    ForeignTree{"primates_bppml.tre", "newick", &primates, 0},
                    ForeignTree{"primates_iqtree_ufboot.tre", "newick", &primates, 0},
                    ForeignTree{"primates_phyml_alrt.tre", "newick", &primates, 0},
                    ForeignTree{"primates_dendropy_names.tre", "newick", &primates, 0},
                    ForeignTree{"primates_raxml_bipartitions.tre", "newick", &primates, 0},
                    ForeignTree{"primates_raxml_branchlabels.tre", "newick", &primates, 0},
                    ForeignTree{"primates_ape.nex", "nexus", &primates, 1},
                    ForeignTree{"primates_dendropy_notranslate.nex", "nexus", &primates, 1},
                    ForeignTree{"h3n2_dendropy.nex", "nexus", &h3n2, 1}));

TEST(CopyTreeFromFile, WritesTheChosenTree) {
  SetSequences({"a", "b", "c", "d"});
  FILE* f = TextFile("4 2\n((1,2),3,4);\n(1,(2:0.5,3),4);\n((1,4),3,2);\n");
  // The last argument counts trees from 0. The copy has names although the file has numbers.
  std::string copied = Written([&](FILE* g) { CopyTreeFromFile(g, f, 0); });
  EXPECT_EQ(copied, "((a, b), c, d);");
  // The head announces two trees, so the third in the file is left unread; otherwise ((1,4),3,2)
  // would be in memory now.
  EXPECT_EQ(TreeString(0, 0), "(1, (2, 3), 4);");  // the last tree announced
  fclose(f);

  // fewer trees than announced
  f = TextFile("4 3\n((1,2),3,4);\n(1,(2:0.5,3),4);\n");
  std::string out;
  // The tree goes to g and the message to standard output, so the two are caught separately.
  // Reaching the end early is only reported: the chosen tree has been written and the run goes on.
  copied = Written([&](FILE* g) { out = Quiet([&] { CopyTreeFromFile(g, f, 1); }); });
  EXPECT_EQ(copied, "(a, (b, c), d);");
  EXPECT_NE(out.find("\nend of tree file."), std::string::npos);
  fclose(f);
}

}  // namespace
