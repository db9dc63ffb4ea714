// The searches for the maximum-likelihood tree: star decomposition,
// stepwise addition by likelihood, and nearest-neighbour-interchange
// perturbation from a parsimony tree or from the tree file. Every candidate
// tree is fitted by TreeScore; output goes to the screen (noisy != 0), to
// fout and, for the star decomposition, to "rst".
#pragma once
#include <cstdio>
#include <vector>

// Star decomposition from the star tree. Returns, for at most four
// sequences, the number of the best tree within its stage (0 when the star
// tree stayed best), else 0.
int StarSearch(FILE* fout, std::vector<char>& space);

// Stepwise addition by likelihood, sequences in file order.
int AdditionSearchML(FILE* fout, std::vector<char>& space);

// NNI perturbation; fromMP 1 starts from the stepwise-addition tree under
// parsimony (gaps and ambiguity codes taken as sets of states), 0 from the
// first tree of the tree file.
int NNISearch(FILE* fout, int fromMP, std::vector<char>& space);

// The strong search (search = 1) from the start runmode 3, 4 or 5 names
// (search/strong.h); prints its best tree and fit as the NNI perturbation
// does.
int StrongTreeSearch(FILE* fout, std::vector<char>& space);

// The option combinations no search can run with, refused as soon as the
// data are read (before any long work): fewer than three sequences, a clock
// with the perturbation search.
void CheckSearchOptions();
