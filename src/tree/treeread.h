// Reading trees from the tree file: its head, trees in parenthesis notation
// (lengths, labels, clade labels, ages, quoted labels) and in branch-list
// notation, into `tree` and `nodes`.
#pragma once
#include <cstdio>
#include <vector>

// Reads the head of the tree file. ntree: number of trees announced, or -1
// when trees are read until the end of the file; isnexus: 1 when a NEXUS
// trees block was entered.
void ReadTreeFileHeader(FILE* ftree, int& ntree, int& isnexus);

// The calibration bounds of the last tree read: per node the value after
// ">" (lower bound of its age) and after "<" (upper bound), NaN where the
// tree gave none. The same marks also land in `branch` and `label`, which
// ":" lengths and "#" labels share; these keep them apart. Written by
// ReadTreeP (sized 2*ns-1 and cleared at its start); read by the
// multi-locus analysis for its master tree.
struct CalibrationMarks {
  std::vector<double> lower, upper;
};
extern CalibrationMarks calmarks;

// Reads one tree. Returns 0 when a tree was read, -1 when the end of the file
// came first (also in the middle of a tree). haslength / haslabel tell whether
// some ":" length / some "#", "<" or "$" label was read. copyname 1 gives the
// tip names to the sequences in order of appearance; popline 1 drops the rest
// of the line after ";". Under clock > 1 sets com.nbtype from the labels.
int ReadTreeP(FILE* ftree, int& haslength, int& haslabel, int copyname, int popline);

// Branch-list notation: nbranch, then nbranch father-son pairs (1-based).
// Returns 0, or -1 when a number could not be read.
int ReadTreeB(FILE* ftree, int popline);

// 0: a sequence number, 1: a name, 2: a number_name token ("3_human").
int IsNameNumber(const char* token);

// Fills unlabelled branches below node from the "$" clade labels (one int per
// node, -1 none): a node's own clade label replaces the inherited value.
void SpreadCladeLabels(int node, int inherited, const std::vector<int>& cladelabel);

// The number of tips of the next tree of the file (commas outside quotes and
// comments, plus one), for a tree file without its head; the file is left
// at the tree's "(". -1 when no complete tree follows.
int CountTreeTips(FILE* ftree);

// Re-reads the tree file from its start and writes tree itree (0-based) to
// fout with names and no lengths. Afterwards the current tree is the last one
// read.
void CopyTreeFromFile(FILE* fout, FILE* ftree, int itree);
