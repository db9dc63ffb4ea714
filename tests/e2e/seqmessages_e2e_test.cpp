// The faults of a sequence file that end a run: each message starts with
// "Error:", names the sequence file, the sequence or site at fault and what
// to change, and the run ends with status 255 (the reader's own first line,
// where it has one, stays above it).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/run_program.h"

namespace {

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

struct Case {
  const char* name;
  std::string data;   // a.phy
  std::string piece;  // the part of the error line that must be there
};

TEST(SequenceFileMessages, SayWhichFileWhereAndWhatToChange) {
  const std::string ctl =
      "seqfile = a.phy\ntreefile = t.trees\noutfile = results.txt\nnoisy = 0\nrunmode = 1\n";
  const std::vector<Case> cases = {
      {"letter in the header that is no option",
       "4 8 X\na  TCAGTCAG\nb  TCAGTCAA\nc  TCAGTTAA\nd  TCTGTTAA\n",
       "\nError: 'X' after the numbers of sequences and sites in the first line of the sequence "
       "file a.phy is no "
       "option letter (I, S, G, C or P): remove it.\n"},
      {"gene lengths that do not add up",
       "4 8 G\nG 2 3 4\na  TCAGTCAG\nb  TCAGTCAA\nc  TCAGTTAA\nd  TCTGTTAA\n",
       "\nError: the gene lengths of the G line of the sequence file a.phy add up to 7, not to the "
       "8 sites of the "
       "sequences: correct the lengths.\n"},
      {"gene mark beyond the genes",
       "4 8 G\nG 2\n1 1 2 2 3 1 1 2\na  TCAGTCAG\nb  TCAGTCAA\nc  TCAGTTAA\nd  TCTGTTAA\n",
       "\nError: gene mark 3 at site 5 of the sequence file a.phy: the marks run from 1 to 2, the "
       "number of genes "
       "of the G line.\n"},
      {"no gene line after G", "4 8 G\nX 2\na  TCAGTCAG\nb  TCAGTCAA\nc  TCAGTTAA\nd  TCTGTTAA\n",
       "starts with 'X' where the gene line (G and the gene lengths) was expected: give it, or "
       "remove G from the "
       "header.\n"},
      {"fewer sites than the header, names on lines of their own",
       "4 8\na\nTCAGTCAG\nb\nTCAGTCAA\nc\nTCAGTTAA\nd\nTCTG",
       "\nError: the sequence file a.phy ends inside seq 4, at site 5 of the 8 the header gives: "
       "check the number "
       "of sites in the header or the sequence.\n"},
      {"dot in the first sequence, interleaved",
       "4 8 I\na  TC.G\nb  TCAG\nc  TCAG\nd  TCTG\n\nTCAG\nTCAA\nTTAA\nTTAA\n",
       "in the first sequence itself, block 1 of the sequence file a.phy: write out the first "
       "sequence's bases.\n"},
      {"foreign letter, interleaved",
       "4 8 I\na  TCAG\nb  TCAG\nc  TCAG\nd  TCTG\n\nTCAG\nTCAA\nTTJA\nTTAA\n",
       "is not a nucleotide or ambiguity code: change it to one (N or ? for missing data, - for a "
       "gap).\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.Write("tavorn.ctl", ctl);
    dir.Write("a.phy", c.data);
    dir.Write("t.trees", "((a,b),c,d);\n");
    ProgramRun r = RunTavorn(dir, {"tavorn.ctl"});
    EXPECT_EQ(r.status, 255) << r.out;
    EXPECT_TRUE(Has(r.out, c.piece)) << "missing: " << c.piece << "\n" << r.out;
  }
}

}  // namespace
