// Fuzz target: the sequence-file reader in every layout (sequential,
// interleaved, gene lines, codons, pattern input, the NEXUS data block),
// with the removal of ambiguity columns and the site patterns it ends with.
#include <cctype>

#include "core/com.h"
#include "data/seqread.h"
#include "fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Once keeping and once removing the columns with gaps or ambiguities; the
  // data echoed into an output file and every progress line printed the
  // second time.
  for (int cleandata = 0; cleandata < 2; cleandata++) {
    fuzz::MemFile seq(data, size);
    FILE* fout = cleandata ? fopen("/dev/null", "w") : nullptr;
    fuzz::Run([&] {
      ResetSettings();
      noisy = cleandata ? 9 : 0;
      // Several data sets may follow one another in the file.
      for (int k = 0; k < 3; k++) {
        ReadSeq(fout, seq.get(), cleandata);
        int c;
        while ((c = getc(seq.get())) != EOF && isspace(c)) {
        }
        if (c == EOF) break;
        ungetc(c, seq.get());
      }
    });
    if (fout) fclose(fout);
  }
  return 0;
}
