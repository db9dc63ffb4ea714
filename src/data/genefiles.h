// Writing the genes into files of their own, and bootstrap samples. Both work
// on the sites as read (before the patterns are counted) and write the
// sequential layout the sequence reader accepts.
#pragma once

void SeparateGeneFiles();                 // "Gene%d.seq" for genes 1..ngene
int BootstrapSeq(const char* filename);   // com.bootstrap samples into filename
