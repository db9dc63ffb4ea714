// Writing the genes into files of their own, and bootstrap samples.
#pragma once

void SeparateGeneFiles();                 // "Gene%d.seq" for genes 1..ngene
int BootstrapSeq(const char* filename);   // com.bootstrap samples into filename
