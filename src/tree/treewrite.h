// Writing the current tree in parenthesis notation, and the branch table.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

// printopt flags of WriteTreeP, added together.
enum {
  PrBranch = 1,   // ": %.6f" branch lengths
  PrNodeNum = 2,  // tip numbers "%d_" before names, interior " %d "
  PrLabel = 4,    // branch labels '#..' where label > 0
  PrAge = 8       // " @%.3f" where age != 0
};

// Writes the current tree to fout from the root, ending with ";" and no line
// end. spnames 1: tips by com.seqname (in quotes when a name holds blanks,
// punctuation of the notation or quotes), 0: by 1-based number.
void WriteTreeP(FILE* fout, int spnames, int printopt);

// The tree with names and branch lengths, each node followed by its entry
// of notes (one per node, "" for none; a comment such as "[&age=2.5]").
int WriteTreeNotes(FILE* fout, const std::vector<std::string>& notes);

// Every branch in table order as " %3d..%-3d" (1-based). No line end.
void PrintBranchList(FILE* fout);
