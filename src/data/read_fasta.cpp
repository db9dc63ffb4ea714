// The FASTA reader: a ">" line per sequence and its sites over any number of
// lines.
#include <algorithm>
#include <string>
#include <vector>

#include "core/com.h"
#include "data/seqread_common.h"
#include "util/error.h"

namespace seqread {

// FASTA: a ">" line per sequence (the name is the text up to the first
// blank), followed by its sequence over any number of lines. The file is
// read to its end; all sequences must have the same length.
void ReadFasta(FILE* f, std::vector<std::string>& names,
               std::vector<std::vector<unsigned char>>& seqs, bool& ambiguity) {
  if (noisy) printf("Reading sequences, FASTA format..\n");
  std::string line;
  while (GetLine(f, line)) {
    size_t p = line.find_first_not_of(" \t\r\n");
    if (p == std::string::npos) continue;
    if (line[p] == '>') {
      if (names.size() >= NS) FatalError("too many sequences.. raise NS?");
      size_t e = line.find_first_of(" \t\r\n", ++p);
      if (e == std::string::npos) e = line.size();
      std::string name = line.substr(p, std::min<size_t>(e - p, LSPNAME));
      if (name.empty())
        FatalError(Fmt("sequence %zu of the FASTA file has no name after \">\"", names.size() + 1));
      names.push_back(name);
      seqs.emplace_back();
      if (noisy > 1) printf("Reading seq #%2zu: %s     \n", names.size(), name.c_str());
      continue;
    }
    int j = static_cast<int>(seqs.size()) - 1, bad = 0;
    if (j < 0) FatalError("FASTA file: sequence data before the first \">\" line");
    if (!TakeAll(line, p, j, seqs[j], ambiguity, bad)) {
      if (bad == '.') FatalError("Error in sequence data file: . in 1st seq.?");
      FatalError(Fmt("seq %d (%s): %s at site %zu is not a nucleotide or ambiguity code", j + 1,
                     names[j].c_str(), CharText(bad).c_str(), seqs[j].size() + 1));
    }
  }
  for (size_t j = 1; j < seqs.size(); j++) {
    if (seqs[j].size() != seqs[0].size())
      FatalError(
          Fmt("seq %zu (%s) has %zu sites and seq 1 (%s) %zu: the sequences of a FASTA file "
              "must be aligned to the same length",
              j + 1, names[j].c_str(), seqs[j].size(), names[0].c_str(), seqs[0].size()));
  }
}

}  // namespace seqread
