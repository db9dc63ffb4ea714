/*
 * Expands the pattern weights into a flat list of sites and resamples it with replacement, gene by
 * gene. Drawing leaves the list unchanged, so one list serves many replicates, while the random
 * stream moves on with each draw.
 */
#include "treetests/resample.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "core/com.h"
#include "util/error.h"
#include "util/store.h"
#include "util/timer.h"

SiteList MakeSiteList() {
  SiteList list;
  AssignOrFail(list.start, static_cast<size_t>(com.ngene) + 1, "oom fpattB in rell.");
  AssignOrFail(list.nsite, static_cast<size_t>(com.ngene), "oom fpattB in rell.");
  try {
    list.site.reserve(static_cast<size_t>(std::max(com.ls, 0)));
  } catch (const std::exception&) {
    FatalError("oom fpattB in rell.");
  }
  for (int g = 0; g < com.ngene; g++) {
    list.start[g] = list.site.size();
    // lgene is cumulative: 300, 500 gives 300 and 200 sites.
    list.nsite[g] = g == 0 ? com.lgene[0] : com.lgene[g] - com.lgene[g - 1];
    int h1 = std::clamp(com.genePatt[g + 1], 0, com.npatt);
    for (int h = std::clamp(com.genePatt[g], 0, com.npatt); h < h1; h++) {
      int n = static_cast<int>(com.fpatt[h]);
      for (int k = 0; k < n; k++) list.site.push_back(h);
    }
  }
  list.start[com.ngene] = list.site.size();
  return list;
}

void DrawReplicate(const SiteList& list, double scale, std::vector<int>& counts) {
  std::fill(counts.begin(), counts.end(), 0);
  for (size_t g = 0; g < list.nsite.size(); g++) {
    size_t s0 = list.start[g], len = list.start[g + 1] - s0;
    if (len == 0) continue;
    long n = scale == 1 ? list.nsite[g] : std::lround(scale * list.nsite[g]);
    for (long i = 0; i < n; i++) {
      // Truncation turns u in [0, 1) into 0 .. len - 1: u = 0.75 with len 200 takes place 150. A
      // pattern of weight 3 fills three places, so it is drawn in proportion.
      size_t j = static_cast<size_t>(RandomUniform() * static_cast<double>(len));
      counts[list.site[s0 + j]]++;
    }
  }
}
