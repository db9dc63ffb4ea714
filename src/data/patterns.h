// Site patterns: gap removal, compression into weighted patterns, printing.
#pragma once
#include <cstdio>

void RemoveIndel();
void CountPatterns();
void RecountPatternsJC69(FILE* fout);  // fout may be null
void PrintPatternData(FILE* f);
