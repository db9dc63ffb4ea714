// Fuzz target: the reader of initial values ("in.tavorn") for a few layouts
// of the parameter vector, in tree evaluation and in tree search.
#include <vector>

#include "core/com.h"
#include "fuzz/fuzz_common.h"
#include "likelihood/parameters.h"
#include "tree/clock.h"

namespace {

struct Layout {
  int runmode;
  int model;
  int ntime;
  int nrate;
  int nFreqSets;
  int nalpha;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // HKY85 with one estimated set of frequencies; the same in a tree search
  // (the times are not read); T92 (the GC content); a long vector of
  // branch lengths with gamma.
  const Layout layouts[] = {
      {0, HKY85, 5, 1, 1, 0}, {3, HKY85, 5, 1, 1, 0}, {0, T92, 7, 1, 2, 1}, {0, K80, 197, 1, 0, 1}};
  for (const Layout& lay : layouts) {
    fuzz::MemFile fin(data, size);
    fuzz::Run([&] {
      ResetSettings();
      parrec = ParameterRecord();
      clk.agesAsParameters = 0;
      com.runmode = lay.runmode;
      com.model = lay.model;
      com.ntime = lay.ntime;
      com.nrate = lay.nrate;
      com.nFreqSets = lay.nFreqSets;
      com.nalpha = lay.nalpha;
      com.np = lay.ntime + lay.nrate + lay.nFreqSets * (lay.model == T92 ? 1 : 3) + lay.nalpha;
      std::vector<double> x(static_cast<size_t>(com.np), 0.0);
      parrec.finitials = fin.get();
      int fromFile = 0;
      ReadInitialValues(x.data(), &fromFile);
      // A tree search reads the file at its first call only.
      ReadInitialValues(x.data(), &fromFile);
    });
    parrec.finitials = nullptr;
  }
  return 0;
}
