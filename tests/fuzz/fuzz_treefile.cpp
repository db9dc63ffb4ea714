// Fuzz target: the tree-file reader: the head (numbers, bare trees, NEXUS
// trees block) and every tree in parenthesis or branch-list notation, read
// for five sequences and written back out; and the count of the tips of a
// tree file without its head.
#include "core/com.h"
#include "fuzz/fuzz_common.h"
#include "tree/tree.h"
#include "tree/treeread.h"
#include "tree/treewrite.h"

namespace {

// Trees read from one file at most (a file may announce any number).
constexpr int MAXTREES = 50;

struct Pass {
  int clock;
  int copyname;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Without a clock; with a local clock (branch types from the labels); and
  // naming the sequences from the tree, as for the master tree of loci.
  const Pass passes[] = {{0, 0}, {2, 0}, {1, 1}};
  for (const Pass& pass : passes) {
    fuzz::MemFile trees(data, size);
    FILE* fnull = fopen("/dev/null", "w");
    fuzz::Run([&] {
      ResetSettings();
      com.ns = 5;
      com.seqname = {"human", "chimp", "gorilla", "orang utan", "gibbon"};
      com.clock = pass.clock;
      // A master tree file without its head is first scanned for its tips.
      if (pass.copyname) {
        CountTreeTips(trees.get());
        rewind(trees.get());
      }
      int ntree = 0, isnexus = 0;
      ReadTreeFileHeader(trees.get(), ntree, isnexus);
      for (int i = 0; i < MAXTREES && (ntree == -1 || i < ntree); i++) {
        int haslength = 0, haslabel = 0;
        if (ReadTreeP(trees.get(), haslength, haslabel, pass.copyname, 1) != 0) break;
        WriteTreeP(fnull, 1, PrBranch + PrLabel + PrAge);
      }
      // The best tree is copied from the file again for the summary line.
      if (pass.copyname == 0) CopyTreeFromFile(fnull, trees.get(), 0);
    });
    fclose(fnull);
  }
  return 0;
}
