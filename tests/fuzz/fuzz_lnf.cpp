// Fuzz target: the tree comparison tests reading the site-likelihood file
// ("lnf") back, for one gene and for two.
#include <cstdlib>

#include "core/com.h"
#include "fuzz/fuzz_common.h"
#include "treetests/rell.h"
#include "util/timer.h"

namespace {

// Six site patterns of 21 sites, as one gene or as genes of ten and eleven
// sites (three patterns each).
void SetData(int ngene) {
  com.ns = 4;
  com.ls = 21;
  com.npatt = 6;
  com.fpatt = {5, 3, 2, 4, 1, 6};
  com.ngene = ngene;
  if (ngene == 1) {
    com.lgene[0] = 21;
    com.genePatt[0] = 0;
    com.genePatt[1] = 6;
  } else {
    com.lgene[0] = 10;
    com.lgene[1] = 21;
    com.genePatt[0] = 0;
    com.genePatt[1] = 3;
    com.genePatt[2] = 6;
  }
}

// The number of trees evaluated: the count the file's head announces when
// it is a plausible one, so that the values themselves get read; else 2.
int TreeCount(const uint8_t* data, size_t size) {
  std::string head(reinterpret_cast<const char*>(data), size < 16 ? size : 16);
  int n = atoi(head.c_str());
  return n >= 2 && n <= 12 ? n : 2;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int ntree = TreeCount(data, size);
  for (int ngene = 1; ngene <= 2; ngene++) {
    fuzz::MemFile flnf(data, size);
    FILE* fout = fopen("/dev/null", "w");
    fuzz::Run([&] {
      ResetSettings();
      SetData(ngene);
      SeedRandom(1);
      pRELL(flnf.get(), fout, ntree);
    });
    fclose(fout);
  }
  return 0;
}
