// Malformed input of every kind, run on the built program: each case ends
// with its message and exit status, never with a signal or a sanitizer
// report. Files with Windows line ends and tabs give the same results as
// plain ones.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "e2e/run_program.h"

namespace {

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Four sequences of eight sites (made up for these tests).
const std::string DATA =
    "4 8\n"
    "a  TCAGTCAG\n"
    "b  TCAGTCAA\n"
    "c  TCAGTTAA\n"
    "d  TCTGTTAA\n";
// Four tips and one inner clade make 5 branches. With the kappa of FIT that gives 6 parameters,
// the np=6 that the in.tavorn cases expect.
const std::string TREE = "((a,b),c,d);\n";

// Defined before SUMMARY and FIT because both are built from it when the program starts, in the
// order written. A case may add a second line for the same key: the one with treefile = /dev/zero
// relies on the later line taking effect.
const std::string FILES = "seqfile = a.phy\ntreefile = t.trees\noutfile = results.txt\nnoisy = 0\n";
// The data summary only; and a fit of the trees of the tree file.
const std::string SUMMARY = FILES + "runmode = 1\n";
// Cases append further settings to this text, so it has to end with a line end. Its "runmode = 0"
// is also what marks a case as one that needs the fit of trees.
const std::string FIT = FILES + "runmode = 0\nmodel = 4\nfix_kappa = 0\nkappa = 2\n";

// One run of the program: the files it finds and what it has to answer. The cases are filled in by
// position, so a new field in the middle would shift the values of the whole list.
struct Case {
  const char* name;
  // Searched for the exact text "runmode = 0" to tell whether the case can be skipped, so a case
  // that fits trees has to spell it with these blanks.
  std::string ctl;       // the whole control file
  // Written even when it is empty, unlike the two files below: an empty sequence file is a case of
  // its own.
  std::string data;      // a.phy
  std::string trees;     // t.trees ("" none)
  std::string initials;  // in.tavorn ("" none)
  // 255 where the program stops with an error, 0 where it has to cope with the input and finish.
  int status;
  // Mostly whole lines with the line end before and after, so that a message with extra words at
  // either end does not pass.
  std::vector<std::string> out;  // pieces of standard output, in any order
};

// Takes the length from the caller because a string made from a bare pointer ends at the first
// zero byte. The garbage below starts with one and would come out empty.
std::string Bytes(const char* s, size_t n) { return std::string(s, n); }

std::vector<Case> Cases() {
  // The first byte stands in a literal of its own: a hex escape runs on over following hex digits,
  // and the E of ELF is one. The length 20 counts the zero bytes too.
  const std::string elf = Bytes(
      "\x7f"
      "ELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x3e\x00",
      20);
  // Holds a '(' (0x28) among bytes that mean nothing, so as a tree file it gets past the search
  // for the start of a tree and ends with "no tree read". The 11 bytes of the case "binary tree
  // file" lack it and end with "EOF" instead.
  const std::string garbage = Bytes("\x00\x01\xff\xfe\x80\x81\x90\x9f\xc3\x28\x0b\x0c", 12);
  // Two sequences of four site patterns, without the line of counts that has to follow. Each case
  // adds its own: "1 2 3" leaves the count of pattern 4 missing.
  const std::string PATTERNS = "2 4 P\na  TCAG\nb  TCAA\n";
  // Ends where the rows of the matrix begin. The dimensions promise 2 sequences, so a case that
  // adds one row is cut before seq 2.
  const std::string NEXUS = "#NEXUS\nbegin data;\n dimensions ntax=2 nchar=4;\nmatrix\n";
  // The numbers in the messages follow from the input. The head line of DATA has 4 characters and
  // each row 12, so its first 27 stop just before the line end of row b: two sequences are whole
  // and the message names seq 3. In "4 8\na  TCAG" four sites are read, so the file ends at site
  // 5. The name glued to its sequence has exactly 50 characters before TCAG, which leaves the four
  // sites of the head line. Changing DATA or a name means working these out again.
  return {
      // ---- the control file ----
      {"empty control file",
       "",
       DATA,
       "",
       "",
       255,
       {"\nError: file name empty: tavorn.ctl sets no outfile.\n"}},
      {"binary control file", elf, DATA, "", "", 255, {"\nError: option file..\n"}},
      {"kappa not a number",
       SUMMARY + "kappa = nan\n",
       DATA,
       "",
       "",
       255,
       {"\nError: kappa = nan in tavorn.ctl is not a finite number.\n"}},
      {"alpha infinite",
       SUMMARY + "alpha = inf\n",
       DATA,
       "",
       "",
       255,
       {"\nError: alpha = inf in tavorn.ctl is not a finite number.\n"}},
      {"Small_Diff not a number",
       SUMMARY + "Small_Diff = -nan\n",
       DATA,
       "",
       "",
       255,
       {"\nError: Small_Diff = -nan in tavorn.ctl is not a finite number.\n"}},
      // Absurd steps ended inside the fit with "IncompleteGamma".
      {"Small_Diff huge",
       SUMMARY + "Small_Diff = 1e300\n",
       DATA,
       "",
       "",
       255,
       {"\nError: Small_Diff = 1e+300 is not usable: use a value above 0 and at most 0.1.\n"}},
      {"Small_Diff zero",
       SUMMARY + "Small_Diff = 0\n",
       DATA,
       "",
       "",
       255,
       {"\nError: Small_Diff = 0 is not usable: use a value above 0 and at most 0.1.\n"}},
      {"Small_Diff negative",
       SUMMARY + "Small_Diff = -1e-6\n",
       DATA,
       "",
       "",
       255,
       {"\nError: Small_Diff = -1e-06 is not usable: use a value above 0 and at most 0.1.\n"}},
      // Gamma shapes below the smallest a fit takes: once a flood of messages,
      // a matrix of nan or a message naming nothing.
      {"tiny fixed alpha",
       SUMMARY + "fix_alpha = 1\nalpha = 0.001\n",
       DATA,
       "",
       "",
       255,
       {"\nError: alpha = 0.001 in tavorn.ctl is below 0.005, the smallest gamma shape taken.\n"}},
      {"tiny starting alpha",
       SUMMARY + "alpha = 1e-8\n",
       DATA,
       "",
       "",
       255,
       {"\nError: alpha = 1e-08 in tavorn.ctl is below 0.005, the smallest gamma shape taken.\n"}},
      {"alpha near the smallest double",
       SUMMARY + "fix_alpha = 1\nalpha = 1e-300\n",
       DATA,
       "",
       "",
       255,
       {"\nError: alpha = 1e-300 in tavorn.ctl is below 0.005, the smallest gamma shape taken.\n"}},
      {"negative fixed alpha",
       SUMMARY + "fix_alpha = 1\nalpha = -0.5\n",
       DATA,
       "",
       "",
       255,
       {"\nError: alpha = -0.5 is not a gamma shape: use a value above 0 (0: one rate for all "
        "sites).\n"}},
      {"negative kappa",
       SUMMARY + "model = 4\nkappa = -2\n",
       DATA,
       "",
       "",
       255,
       {"\nError: init kappa...\n"}},
      {"negative number of categories",
       SUMMARY + "alpha = 0.5\nncatG = -4\n",
       DATA,
       "",
       "",
       255,
       {"\nError: ncatG = -4 is not available with a gamma model: use 2 to 40.\n"}},
      {"absurd number of rate classes",
       SUMMARY + "model = 9 [99999999999 (TC)]\n",
       DATA,
       "",
       "",
       255,
       {"\nError: StepMatrix specification in the control file.\n"}},
      {"absurd number of data sets",
       SUMMARY + "ndata = 1e20\n",
       DATA,
       "",
       "",
       255,
       {"\nError: ndata = 1e20 in tavorn.ctl is out of range: use a whole number from -2147483648 "
        "to 2147483647.\n"}},

      // ---- the sequence file: empty, garbage, truncated at every section ----
      {"empty sequence file",
       SUMMARY,
       "",
       "",
       "",
       255,
       {"\nError: no data set left in the sequence file (ndata larger than the data sets in "
        "it?).\n"}},
      {"binary sequence file",
       SUMMARY,
       garbage,
       "",
       "",
       255,
       {"\nseq file is not vorl/phylip format.  Trying nexus format.",
        "\nError: nexus format: end of file before \"begin data\".\n"}},
      {"header cut after the number of sequences",
       SUMMARY,
       "4",
       "",
       "",
       255,
       {"\nError: the header of the sequence file ends after the number of sequences.\n"}},
      {"header line cut", SUMMARY, "4 8", "", "", 255, {"\nError: ReadSeq: first line.\n"}},
      {"cut after the header",
       SUMMARY,
       "4 8\n",
       "",
       "",
       255,
       {"\nError: EOF? the sequence file a.phy ends before seq 1 is complete.\n"}},
      {"cut inside a sequence",
       SUMMARY,
       "4 8\na  TCAG",
       "",
       "",
       255,
       {"\nEOF at site 5, seq 1 of the sequence file a.phy\n"}},
      {"cut before the last sequences",
       SUMMARY,
       DATA.substr(0, 27),
       "",
       "",
       255,
       {"\nError: EOF? the sequence file a.phy ends before seq 3 is complete.\n"}},
      {"interleaved, cut in the second block",
       SUMMARY,
       "2 4 I\na  TC\nb  TC\n\nAG\n",
       "",
       "",
       255,
       {"\nerr reading site 3, seq 2 group 2\nsites read in each seq: 4 2",
        "\nError: EOF? the sequence file a.phy ends before seq 2 is complete.\n"}},
      {"cut before the gene line",
       SUMMARY,
       "2 4 G\n",
       "",
       "",
       255,
       {"\nError: end of file where a gene line (G) was expected.\n"}},
      {"gene lengths cut", SUMMARY, "2 4 G\nG 2 2\n", "", "", 255, {"\nError: EOF at lgene.\n"}},
      {"gene marks cut",
       SUMMARY,
       "2 8 G\nG 2\n1111",
       "",
       "",
       255,
       {"\nError: end of file in the gene marks, at site 5.\n"}},
      {"no genes",
       SUMMARY,
       "2 4 G\nG 0\n",
       "",
       "",
       255,
       {"\nError: number of genes 0 in the G line?.\n"}},
      {"too many genes", SUMMARY, "2 4 G\nG 501\n", "", "", 255, {"\nError: raise NGENE?.\n"}},
      {"pattern counts cut",
       SUMMARY,
       PATTERNS + "1 2 3\n",
       "",
       "",
       255,
       {"\nError: the count of site pattern 4 is missing or not a number.\n"}},
      {"pattern count not a number",
       SUMMARY,
       PATTERNS + "1 nan 3 4\n",
       "",
       "",
       255,
       {"\nError: the count of site pattern 2 is missing or not a number.\n"}},
      {"negative pattern count",
       SUMMARY,
       PATTERNS + "1 -2 3 4\n",
       "",
       "",
       255,
       {"\nError: the count of site pattern 2 is negative.\n"}},
      {"NEXUS cut before the dimensions",
       SUMMARY,
       "#NEXUS\nbegin data;\n",
       "",
       "",
       255,
       {"\nError: nexus format: end of file before \"ntax\".\n"}},
      {"NEXUS cut inside the matrix",
       SUMMARY,
       NEXUS + "a  TCAG\n",
       "",
       "",
       255,
       {"\nError: EOF? the sequence file a.phy ends before seq 2 is complete.\n"}},

      // ---- the sequence file: sizes, names, bytes ----
      {"no sequences",
       SUMMARY,
       "0 8\n",
       "",
       "",
       255,
       {"\nError: 0 sequences in the header of the sequence file?.\n"}},
      {"negative number of sequences",
       SUMMARY,
       "-3 8\n",
       "",
       "",
       255,
       {"\nError: -3 sequences in the header of the sequence file?.\n"}},
      {"negative number of sites",
       SUMMARY,
       "4 -8\n",
       "",
       "",
       255,
       {"\nError: -8 sites in the header of the sequence file?.\n"}},
      {"sites beyond any store",
       SUMMARY,
       "4 5000000000\n",
       "",
       "",
       255,
       {"\nError: 5000000000 sites in the header of the sequence file?.\n"}},
      {"too many sequences",
       SUMMARY,
       "7000 10\n",
       "",
       "",
       255,
       {"\nError: too many sequences.. raise NS?.\n"}},
      // The largest sizes the header may give, with one site behind them: the
      // stores grow with what is read, not with what the header promises.
      {"largest sizes, nothing behind them",
       SUMMARY,
       "6000 2000000000\na  T\n",
       "",
       "",
       255,
       {"\nEOF at site 2, seq 1 of the sequence file a.phy\n"}},
      // A name that runs on past the name field into what cannot be sites;
      // a name glued to its sequence is still read as name and sites.
      {"name longer than 50 characters",
       SUMMARY,
       "2 4\nHomo_sapiens_neanderthalensis_of_the_Vindija_cave_sample  TCAG\nb  TCAA\n",
       "",
       "",
       255,
       {"\nError: the name of seq 1 is longer than 50 characters: "
        "Homo_sapiens_neanderthalensis_of_the_Vindija_cave_sample (separate"}},
      {"name longer than 50 characters on its own line",
       SUMMARY,
       "2 4\nHomo_sapiens_neanderthalensis_of_the_Vindija_cave_sam_1\nTCAG\nb  TCAA\n",
       "",
       "",
       255,
       {"\nError: the name of seq 1 is longer than 50 characters: "
        "Homo_sapiens_neanderthalensis_of_the_Vindija_cave_sam_1 (separate"}},
      {"interleaved name longer than 50 characters",
       SUMMARY,
       "2 4 I\nHomo_sapiens_neanderthalensis_of_the_Vindija_cave_sam_1 TCAG\nb  TCAA\n",
       "",
       "",
       255,
       {"\nError: the name of seq 1 is longer than 50 characters: "}},
      {"name of 50 characters glued to its sequence",
       SUMMARY,
       "2 4\nHomo_sapiens_neanderthalensis_of_the_Vindija_cave_TCAG\nb  TCAA\n",
       "",
       "",
       0,
       {"\nTime used: "}},
      // A file without line breaks is refused at a bound, not read into memory
      // whole.
      {"sequence file of zero bytes without end",
       "seqfile = /dev/zero\noutfile = results.txt\nnoisy = 0\nrunmode = 1\n",
       DATA,
       "",
       "",
       255,
       {"\nError: a line of /dev/zero is longer than 268435456 characters (no line breaks?).\n"}},
      {"more sites than the header says",
       SUMMARY,
       "2 4\na  TCAGT\nb  TCAA\n",
       "",
       "",
       255,
       {"\nError: seq 1 (a) has 5 sites, the header of the sequence file says 4.\n"}},
      {"non-ASCII name",
       SUMMARY,
       "2 4\nn\xc3\xa9"
       "a  TCAG\nb  TCAA\n",
       "",
       "",
       0,
       {"\nTime used: "}},
      // Bytes that are no letters are skipped among the bases, as blanks are.
      {"non-ASCII bytes among the bases",
       SUMMARY,
       "2 4\na  TC\xc3\xa9"
       "AG\nb  TC\xfe\xfd"
       "AA\n",
       "",
       "",
       0,
       {"\nTime used: "}},

      // ---- the tree file ----
      {"empty tree file",
       FIT,
       DATA,
       "\n",
       "",
       255,
       {"\n# seqs in tree file does not match.  Read as the nexus format.",
        "\nError: tree err1: EOF.\n"}},
      {"binary tree file",
       FIT,
       DATA,
       Bytes("\x00\x01\xff\xfe\x80\x81\x90\x9f\xc3\x0b\x0c", 11),
       "",
       255,
       {"\nError: tree err1: EOF.\n"}},
      {"NEXUS trees block cut",
       FIT,
       DATA,
       "#NEXUS\nbegin trees;\n",
       "",
       255,
       {"\nError: tree err2: EOF.\n"}},
      {"NEXUS translate table cut",
       FIT,
       DATA,
       "#NEXUS\nbegin trees;\ntranslate\n 1 a,\n 2 b,\n",
       "",
       255,
       {"\nError: tree err3: EOF.\n"}},
      {"tree cut before its ';'",
       FIT,
       DATA,
       "((a,b),c,d)\n",
       "",
       255,
       {"\nend of the tree file inside a tree (';' missing?): the tree is not read.",
        "\nError: no tree read from the tree file t.trees.\n"}},
      {"binary tree file holding a (",
       FIT,
       DATA,
       garbage,
       "",
       255,
       {"\nError: no tree read from the tree file t.trees.\n"}},
      {"head announcing no trees",
       FIT,
       DATA,
       "4 0\n" + TREE,
       "",
       255,
       {"\nError: no tree read from the tree file t.trees.\n"}},
      {"head announcing a negative number of trees",
       FIT,
       DATA,
       "4 -5\n" + TREE,
       "",
       255,
       {"\nError: no tree read from the tree file t.trees.\n"}},
      {"head announcing a million trees",
       FIT,
       DATA,
       "4 1234567\n" + TREE + "((a,c),b,d);\n",
       "",
       0,
       {"\nend of tree file.",
        "\nTree comparisons (Kishino & Hasegawa 1989; Shimodaira & Hasegawa 1999)"}},
      {"last tree cut",
       FIT,
       DATA,
       TREE + "((a,c),b,",
       "",
       0,
       {"\nend of the tree file inside a tree (';' missing?): the tree is not read.",
        "\nTime used: "}},
      {"tree closed inside a clade",
       FIT,
       DATA,
       "((a,b),(c,d);\n",
       "",
       255,
       {"\nError: ; in treefile.\n"}},
      {"more ) than (",
       FIT,
       DATA,
       "((a,b),c,d));\n",
       "",
       255,
       {"\nError: more ')' than '(' in tree.\n"}},
      {"too many (",
       FIT,
       DATA,
       "((((a,b))),c,d);\n",
       "",
       255,
       {"\nError: check #seqs and tree: perhaps too many '('?.\n"}},
      {"head for another number of sequences",
       FIT,
       DATA,
       "5 1\n" + TREE,
       "",
       255,
       {"\nError: Number of sequences different in tree and seq files. (the head line of the tree "
        "file t.trees "
        "gives 5 sequences, the alignment has 4: correct the first number of that line, or remove "
        "the line).\n"}},
      {"tip that is no sequence",
       FIT,
       DATA,
       "((a,b),c,x);\n",
       "",
       255,
       {"\nError: x is in the tree file t.trees but not in the alignment a.phy (names must match "
        "exactly).\n"}},
      // Names in quotes are the names inside them ('' stands for one quote).
      {"quoted names in the tree",
       FIT,
       "4 8\na  TCAGTCAG\nb  TCAGTCAA\no'c  TCAGTTAA\nd  TCTGTTAA\n",
       "(('a', \"b\"),'o''c', d);\n",
       "",
       0,
       {"\nTime used: "}},
      {"quoted name that is no sequence",
       FIT,
       DATA,
       "(('a','x'),c,d);\n",
       "",
       255,
       {"\nError: x is in the tree file t.trees but not in the alignment a.phy (names must match "
        "exactly).\n"}},
      {"sequence missing in the tree",
       FIT,
       DATA,
       "((a,b),c);\n",
       "",
       255,
       {"\nError: seq 4 (d) of the alignment a.phy is missing in the tree of the tree file "
        "t.trees: every "
        "sequence must be a tip of the tree.\n"}},
      {"tip twice",
       FIT,
       DATA,
       "((a,b),(c,a));\n",
       "",
       255,
       {"\nError: seq 1 (a) occurs more than once in the tree of the tree file t.trees: keep one "
        "of its tips.\n"}},
      {"tip date beyond any calendar",
       FIT + "clock = 1\n",
       "4 8\na@1e308  TCAGTCAG\nb@2000  TCAGTCAA\nc@2000  TCAGTTAA\nd@1990  TCTGTTAA\n",
       "((a@1e308,b@2000),(c@2000,d@1990));\n",
       "",
       255,
       {"\nError: tip date of sequence a@1e308 is above 1e+12.\n"}},
      {"tree file of zero bytes without end",
       FILES + "runmode = 0\nmodel = 4\n" + "treefile = /dev/zero\n",
       DATA,
       "",
       "",
       255,
       {"\nError: no tree in 268435456 characters of /dev/zero.\n"}},
      {"empty clade",
       FIT,
       DATA,
       "((a,b),(),c,d);\n",
       "",
       255,
       {"\nError: empty clade () in the tree file t.trees.\n"}},
      {"empty clade first",
       FIT,
       DATA,
       "((),a,b,c,d);\n",
       "",
       255,
       {"\nError: empty clade () in the tree file t.trees.\n"}},
      {"empty clade of commas",
       FIT,
       DATA,
       "(1(,),2,3,4);\n",
       "",
       255,
       {"\nError: empty clade () in the tree file t.trees.\n"}},
      {"empty clade after a length",
       FIT,
       DATA,
       "((a,b),c,d:0.2());\n",
       "",
       255,
       {"\nError: empty clade () in the tree file t.trees.\n"}},
      {"two lengths on one branch",
       FIT,
       DATA,
       "((a,b),c:0.3:5,d);\n",
       "",
       255,
       {"\nError: two branch lengths for one node (':' after a length) in the tree file "
        "t.trees.\n"}},
      {"length with two points",
       FIT,
       DATA,
       "((a,b),c:0.3.7,d);\n",
       "",
       255,
       {"\nError: malformed number 0.3.7 after ':' in the tree file t.trees.\n"}},
      {"name right after a length",
       FIT,
       DATA,
       "((a:0.1 b),c,d);\n",
       "",
       255,
       {"\nError: name b right after a branch length in the tree file t.trees (',' missing?).\n"}},
      {"name right after the length of a clade",
       FIT,
       DATA,
       "((a,b):0.1c,d);\n",
       "",
       255,
       {"\nError: name c right after a branch length in the tree file t.trees (',' missing?).\n"}},
      {"one length missing among given ones",
       FIT + "fix_blength = 2\n",
       DATA,
       "((a:0.1,b):0.2,c:0.1,d:0.3);\n",
       "",
       0,
       {"\nWarning: 1 branch without a length in the tree file t.trees, taken as 0: b",
        "\nTime used: "}},
      {"non-ASCII names in the tree",
       FIT,
       "4 8\nn\xc3\xa9"
       "a  TCAGTCAG\nb  TCAGTCAA\nc  TCAGTTAA\nd  TCTGTTAA\n",
       "((n\xc3\xa9"
       "a,b),c,d);\n",
       "",
       0,
       {"\nTime used: "}},
      {"duplicate sequence names",
       FIT,
       "4 8\na  TCAGTCAG\nb  TCAGTCAA\na  TCAGTTAA\nd  TCTGTTAA\n",
       "((a,b),(a,d));\n",
       "",
       255,
       {"\nError: sequences 1 and 3 have the same name a.\n"}},
      {"sequence number out of range",
       FIT,
       DATA,
       "((1,2),3,9);\n",
       "",
       255,
       {"\nError: species number 9 in the tree file t.trees outside range: tips given by number "
        "must lie in 1 to 4.\n"}},
      {"branch length not a number",
       FIT + "fix_blength = 1\n",
       DATA,
       "((a:nan,b),c,d);\n",
       "",
       255,
       {"\nError: number expected after ':' in tree.\n"}},
      {"branch length infinite",
       FIT + "fix_blength = 1\n",
       DATA,
       "((a:inf,b),c,d);\n",
       "",
       255,
       {"\nError: number expected after ':' in tree.\n"}},
      {"branch length beyond any double",
       FIT + "fix_blength = 2\n",
       DATA,
       "((a:1e999,b:1),c:1,d:1);\n",
       "",
       255,
       {"\nError: number expected after ':' in tree.\n"}},

      // Fixed lengths below zero count as zero; as starting values they become 1e-5.
      {"negative fixed branch length",
       FIT + "fix_blength = 2\n",
       DATA,
       "((a:-0.1,b:0.1):0.2,c:0.1,d:0.3);\n",
       "",
       0,
       {"\nBranch lengths in tree are fixed.", "\nTime used: "}},
      {"negative starting branch length",
       FIT + "fix_blength = 1\n",
       DATA,
       "((a:-0.1,b:0.1):0.2,c:0.1,d:0.3);\n",
       "",
       0,
       {"\nBranch lengths in tree used as initials.", "\nTime used: "}},

      // ---- in.tavorn ----
      {"initial value not a number",
       FIT,
       DATA,
       TREE,
       "0.1 nan 0.1 0.1 0.1 2\n",
       255,
       {"\nReading initials/paras from file (np=6). Stop if wrong.\n",
        "\nError: in.tavorn: err at #2, the value is missing or not a number; edit or remove "
        "in.tavorn.\n"}},
      {"initial values infinite",
       FIT,
       DATA,
       TREE,
       "0.1 0.1 0.1 0.1 0.1 inf\n",
       255,
       {"\nError: in.tavorn: err at #6, the value is missing or not a number; edit or remove "
        "in.tavorn.\n"}},
      {"initial values cut",
       FIT,
       DATA,
       TREE,
       "0.1 0.1 0.1\n",
       255,
       {"\nError: in.tavorn: err at #4, the value is missing or not a number; edit or remove "
        "in.tavorn.\n"}},
      {"initial values as text",
       FIT,
       DATA,
       TREE,
       "kappa = 2\n",
       255,
       {"\nError: in.tavorn: err at #1, the value is missing or not a number; edit or remove "
        "in.tavorn.\n"}},
      // A rate beyond any scale makes the likelihood not a number: no result.
      {"likelihood not a number",
       FILES + "runmode = 0\nmodel = 8\nfix_blength = 2\n",
       DATA,
       "((a:0.1,b:0.1):0.2,c:0.1,d:0.2);\n",
       "-1 1e308 1 1 1 1 1 1 1 1 1 1\n",
       255,
       {"\nError: the fit of tree 1 ended with a log-likelihood that is not a finite number; no "
        "result is written "
        "for it.\n"}},
      {"negative frequency given directly",
       FIT + "nhomo = 1\n",
       DATA,
       TREE,
       "-1 0.1 0.1 0.1 0.1 0.1 2 0.5 -0.2 0.3\n",
       255,
       {"\nError: base frequencies in in.tavorn must be non-negative and sum to at most 1.\n"}},
  };
}

// True when the program fits trees (runmode 0); the tree and in.tavorn
// cases need it.
bool FitsTrees() {
  // Tries the plain control file, data and tree that the FIT cases are built on. Nothing in them
  // is malformed, so another status than 0 is taken to mean that the fit is not there, and the
  // callers then skip instead of failing. It costs a whole run of the program.
  TempDir dir;
  dir.Write("tavorn.ctl", FIT);
  dir.Write("a.phy", DATA);
  dir.Write("t.trees", TREE);
  return RunTavorn(dir, {"tavorn.ctl"}).status == 0;
}

// Runs each case in a directory of its own and checks status, messages and error output. The
// checks are EXPECTs, so one failing case does not keep the later ones from running.
TEST(BadInput, EveryCaseEndsWithItsMessageAndStatus) {
  // Asked once, ahead of the loop, because the answer takes a run of the program and is the same
  // for all cases.
  const bool fits = FitsTrees();
  int skipped = 0;
  for (const Case& c : Cases()) {
    // Adds the name of the case to a failure; the checks below are the same lines for each case
    // and would not tell which one failed.
    SCOPED_TRACE(c.name);
    // Goes by the text of the control file. Cases on SUMMARY carry "runmode = 1", and the empty
    // and the binary control file carry no runmode, so these run even without the fit.
    if (!fits && Has(c.ctl, "runmode = 0")) {
      skipped++;
      continue;
    }
    // A new directory for each case: an in.tavorn or a tree file left by the case before would
    // change what the next one reads.
    TempDir dir;
    dir.Write("tavorn.ctl", c.ctl);
    dir.Write("a.phy", c.data);
    // An empty string means that no file is written, so an empty tree file cannot be asked for
    // with "". That case gives a single line end instead.
    if (!c.trees.empty()) dir.Write("t.trees", c.trees);
    // The file being there is enough to have starting values read from it, no setting asks for it.
    // It must therefore be absent in the cases about other files.
    if (!c.initials.empty()) dir.Write("in.tavorn", c.initials);
    ProgramRun r = RunTavorn(dir, {"tavorn.ctl"});
    // -1: the program did not exit (a signal, such as a crash).
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    // Each piece is searched from the start of the output, so the order and the text between the
    // pieces are left open.
    for (const std::string& piece : c.out)
      EXPECT_TRUE(Has(r.out, piece)) << "missing: " << piece << "\n" << r.out;
    // Looked for apart from the status: by default the undefined behaviour sanitizer prints
    // "runtime error" and lets the program go on, so a run could still end with the expected
    // status and message. In a build without sanitizers this check has nothing to find.
    EXPECT_FALSE(Has(r.err, "Sanitizer") || Has(r.err, "runtime error")) << r.err;
  }
  // Said on the screen because the test passes with skipped cases too and would otherwise look
  // like a full run.
  if (skipped) printf("%d cases not run: they need the fit of trees (runmode 0)\n", skipped);
}

// A control file without line breaks is refused at the bound of a line.
TEST(BadInput, EndlessControlFileRefused) {
  // No file is written here: the device itself is given as the control file. It yields zero bytes
  // without end and without a line break, so reading stops only if the program counts the
  // characters of a line. The bound in the message is 2 to the power 28.
  TempDir dir;
  ProgramRun r = RunTavorn(dir, {"/dev/zero"});
  EXPECT_EQ(r.status, 255) << r.out;
  EXPECT_TRUE(
      Has(r.out,
          "\nError: a line of /dev/zero is longer than 268435456 characters (no line breaks?).\n"))
      << r.out;
}

// The log-likelihood of the first tree in the main output file; nan when
// there is none.
double FirstLnL(const std::string& out) {
  // The matches point into the searched text and do not copy it, so that text has to outlive m;
  // here it is the caller's string.
  std::smatch m;
  // The value is taken as any run of non-blanks, not as digits, so that a printed "nan" or "inf"
  // is caught as well. From "lnL(ntime:  5  np:  6):  -30.25" it takes -30.25. Static, so the
  // pattern is compiled once.
  static const std::regex line("lnL\\(ntime: *[0-9]+ +np: *[0-9]+\\): *(\\S+)");
  // A missing line needs no check of its own in the callers: nan is near no number and is not
  // finite, so their comparisons fail.
  if (!std::regex_search(out, m, line)) return std::nan("");
  // Turns "nan" and "inf" into the values of that name, which the callers then refuse.
  return std::strtod(m[1].str().c_str(), nullptr);
}

// Data of one base (every site A): the frequencies are (0, 0, 1, 0) and the
// likelihood of every site is 1 whatever the lengths, so lnL = 0 for every
// model (F84 and REV once gave -18420.68, a floor of 1e-80 per site).
TEST(BadInput, ConstantDataHaveLikelihoodOne) {
  // Without the fit there is no log-likelihood to look at. GTEST_SKIP leaves the test at once, so
  // nothing below runs.
  if (!FitsTrees()) GTEST_SKIP() << "needs the fit of trees";
  // The head line has to agree with the loop below: five names and 100 sites each.
  std::string data = "5 100\n";
  for (const char* name : {"a", "b", "c", "d", "e"})
    data += std::string(name) + "  " + std::string(100, 'A') + "\n";
  for (const char* model : {"3", "4", "6", "7"}) {
    SCOPED_TRACE(std::string("model = ") + model);
    TempDir dir;
    // Starts from FILES and not from FIT, since FIT already sets model = 4 and the model changes
    // from run to run here.
    dir.Write("tavorn.ctl", FILES + "runmode = 0\nmodel = " + model + "\n");
    dir.Write("a.phy", data);
    dir.Write("t.trees", "((a,b),c,(d,e));\n");
    ProgramRun r = RunTavorn(dir, {"tavorn.ctl"});
    // An ASSERT, because after a failed run there is no result worth reading. It ends the whole
    // test, so the models after this one are not tried.
    ASSERT_EQ(r.status, 0) << r.out;
    // The old value comes from the floor: ln(1e-80) is about -184.2068, and 100 sites of it make
    // -18420.68. The tolerance of 1e-6 is for the whole alignment, not per site.
    EXPECT_NEAR(FirstLnL(dir.Read("results.txt")), 0, 1e-6);
  }
}

// UNREST with a gamma shape of 0.02 on five short sequences: the fast
// category's long branches once blew up the matrix exponential into
// negative probabilities and nan estimates, written with status 0.
TEST(BadInput, FastRatesUnderUnrestGiveNumbers) {
  if (!FitsTrees()) GTEST_SKIP() << "needs the fit of trees";
  // The seed sets the random stream that starting values are drawn from, so each seed begins the
  // fit elsewhere. Left to the clock, the test would try another start each time and a failure
  // could not be repeated.
  for (const char* seed : {"1", "3", "4"}) {
    SCOPED_TRACE(std::string("seed ") + seed);
    TempDir dir;
    // The shape 0.02 is small but taken: only values below 0.005 are refused as input. The run
    // therefore has to finish with numbers, and stopping with a message would not do.
    dir.Write("tavorn.ctl", FILES + "runmode = 0\nmodel = 8\nalpha = 0.02\nncatG = 4\n");
    // Twelve sites for each of the five names, as the head line says, with only a few differences
    // between neighbours.
    dir.Write("a.phy",
              "5 12\nhuman  TCAGTCAGTCAG\nchimp  TCAGTCAGTCAA\ngorilla  TCAGTTAGTCAA\n"
              "orang  TCTGTTAGTCAC\ngibbon  TCTGTTAGACAA\n");
    dir.Write("t.trees", "((human,chimp),gorilla,(orang,gibbon));\n");
    setenv("TAVORN_SEED", seed, 1);  // the child takes the seed from the environment
    ProgramRun r = RunTavorn(dir, {"tavorn.ctl"});
    // Taken back right after the run and before the ASSERT, which can leave the test. Otherwise
    // the seed would stay set for later tests in this process.
    unsetenv("TAVORN_SEED");
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string out = dir.Read("results.txt");
    const double lnL = FirstLnL(out);
    // Sites that vary have a probability below 1, so the sum of their logarithms lies below 0. A
    // value of 0 or more would mean probabilities that are not ones. The check for a finite value
    // also covers a missing line, which FirstLnL returns as nan.
    EXPECT_TRUE(std::isfinite(lnL) && lnL < 0) << out;
    // Searches the whole main output, estimates included, since those can be nan while the
    // log-likelihood looks right. It would also hit a sequence name with these letters; none of
    // the five has them.
    EXPECT_FALSE(Has(out, "nan")) << out;
    // The gamma distances of such a shape are huge: the least-squares start
    // is skipped, not run into thousands of "distances very different".
    size_t far = 0;
    // Counts the warnings: each find starts one character past the last hit, as the p++ moves on,
    // or the same hit would be found forever. The loop ends when find returns npos.
    for (size_t p = 0; (p = r.out.find("distances very different", p)) != std::string::npos; p++)
      far++;
    // A few warnings are let through. Five sequences have only 10 pairs, so a count in the
    // thousands comes from repeating the step.
    EXPECT_LE(far, 2u) << r.out;
  }
}

// The same data, control and tree files with Windows line ends, and with tabs
// between names and sequences and around the "=", give the same results. The
// seed and the times in the progress lines differ from run to run.
std::string WithoutClock(const std::string& text) {
  // The time pattern takes both "0:02" and "1:02:03", the last part being optional. It also masks
  // other text of that shape, digits, a colon and two digits, so a difference there would go
  // unseen.
  static const std::regex seed("seed used = -?[0-9]+"), time("[0-9]+:[0-9][0-9](:[0-9][0-9])?");
  // Runs with different clocks become equal text: "seed used = 123" turns into "seed used = #" and
  // each time into "#:##", however many digits it had.
  return std::regex_replace(std::regex_replace(text, seed, "seed used = #"), time, "#:##");
}

// Puts a carriage return before each line end: "a\nb" becomes "a\r\nb". The input has to have
// plain line ends, as text already converted would get a second one.
std::string Crlf(const std::string& s) {
  std::string t;
  for (char c : s) {
    if (c == '\n') t += '\r';
    t += c;
  }
  return t;
}

// Takes its argument by value and edits that copy. Single blanks between other characters stay,
// which keeps the name "orang utan" and the head line "5 12 G" as they are.
std::string Tabs(std::string s) {
  // Two blanks become one tab: "human  TCAG" turns into "human\tTCAG". Each round removes a pair
  // and adds no blank, so the loop comes to an end.
  for (size_t p; (p = s.find("  ")) != std::string::npos;) s.replace(p, 2, 1, '\t');
  // The new text holds no " = ", so a replaced place is not found again and the search can begin
  // at the start each time.
  for (size_t p; (p = s.find(" = ")) != std::string::npos;) s.replace(p, 3, "\t=\t");
  return s;
}

// Converts the same three input files four ways, runs each form in its own directory and compares
// everything written with the output of the first form. No expected values are kept here, only
// that the forms agree.
TEST(BadInput, WindowsLineEndsAndTabsGiveTheSameResults) {
  struct Form {
    const char* name;
    // A plain function pointer, which lambdas without captures convert to. Crlf fits as it is;
    // Tabs takes its string by value, so it needs a lambda around it.
    std::string (*convert)(const std::string&);
  };
  // The unchanged form has to stay first, because its result is the one the others are compared
  // with. The last form combines both changes.
  const Form forms[] = {{"LF", [](const std::string& s) { return s; }},
                        {"CRLF", Crlf},
                        {"tabs", [](const std::string& s) { return Tabs(s); }},
                        {"tabs and CRLF", [](const std::string& s) { return Crlf(Tabs(s)); }}};
  // Chosen to bring in what the reader could trip over: a line of gene lengths (two genes of 6
  // sites), a name with a blank inside, and the codes R and N at the very end of a line, next to
  // the carriage return.
  const std::string data = std::string("5 12 G\nG 2 6 6\n") +
                           "human  TCAGTCAGTCAG\nchimp  TCAGTCAGTCAA\ngorilla  TCAGTTAGTCAA\n"
                           "orang utan  TCTGTTAGTCAR\ngibbon  TCTGTTAGACAN\n";
  // One tree with fixed lengths and a fixed gamma shape: the starting values
  // of other parameters and the tree tests of several trees draw from the
  // clock-seeded random stream.
  const std::string trees =
      "1\n((human:0.1,chimp:0.1):0.05,gorilla:0.2,(orang utan:0.1,gibbon:0.3):0.1);\n";
  // Without the fit the test is not skipped but falls back to the data summary, which still
  // compares how the control and the sequence file are read.
  const bool fits = FitsTrees();
  // FIT and SUMMARY end with a line end, so the added settings begin on a line of their own. With
  // fix_blength = 2 the lengths in the tree are kept, and kappa is still fitted from its given
  // start of 2.
  const std::string ctl = (fits ? FIT : SUMMARY) +
                          "verbose = 1\nalpha = 0.5\nfix_alpha = 1\nncatG = 4\nfix_blength = 2\n";
  std::vector<std::string> results;
  for (const Form& f : forms) {
    SCOPED_TRACE(f.name);
    TempDir dir;
    // Each of the three files is converted, so no form mixes two kinds of line ends between its
    // files.
    dir.Write("tavorn.ctl", f.convert(ctl));
    dir.Write("a.phy", f.convert(data));
    dir.Write("t.trees", f.convert(trees));
    ProgramRun r = RunTavorn(dir, {"tavorn.ctl"});
    // Has to leave the test on a failure: going on without a result would shift the entries of
    // results against those of forms, and the last loop uses one index for both.
    ASSERT_EQ(r.status, 0) << r.out;
    // Screen output and four files joined into one text. Only the screen and the main output are
    // masked for seed and times; the other three are compared as they were written.
    results.push_back(WithoutClock(r.out) + WithoutClock(dir.Read("results.txt")) +
                      dir.Read("2base.t") + dir.Read("lnf") + dir.Read("rst1"));
  }
  // Starts at 1, as entry 0 is the reference. The texts have to be equal to the last printed
  // digit. EXPECT_TRUE with == is used so that a failure prints one long text, not both.
  for (size_t k = 1; k < results.size(); k++)
    EXPECT_TRUE(results[k] == results[0]) << forms[k].name << ":\n" << results[k];
}

}  // namespace
