#!/usr/bin/env bash
# The rooms of src/ in their order from the ground floor up. A file may
# include its own room and the rooms below it; inside likelihood/ the files
# follow the order of LIKELIHOOD_FILES the same way. Prints every include
# that climbs (or joins two analysis rooms) and exits with 1 if there is one.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOMS=(core util numerics data tree likelihood ancestral treetests multilocus search report driver)
LIKELIHOOD_FILES=(kernel models pmatrix sitemodel conditional parameters lfun outside branchlik minbranch
                  output treescore stderrors summary evaluate)
rank() { local want=$1; shift; local i=0; for r in "$@"; do [[ $r == "$want" ]] && { echo $i; return; }; i=$((i+1)); done; echo -1; }
bad=0
while IFS= read -r line; do
  file=${line%%:*}
  inc=${line#*\"}; inc=${inc%%\"*}
  from=$(echo "$file" | cut -d/ -f2); to=${inc%%/*}
  [[ $inc == */* ]] || continue
  rf=$(rank "$from" "${ROOMS[@]}"); rt=$(rank "$to" "${ROOMS[@]}")
  if (( rt > rf )); then echo "$file includes $inc (a room above it)"; bad=1; fi
  # The analysis rooms stand side by side: none uses another.
  if [[ $from != "$to" && " ancestral treetests multilocus search " == *" $from "* &&
        " ancestral treetests multilocus search " == *" $to "* ]]; then
    echo "$file includes $inc (a room beside it)"; bad=1; fi
  if [[ $from == likelihood && $to == likelihood ]]; then
    ff=$(basename "$file"); ff=${ff%.*}; [[ $file == src/likelihood/kernel/* ]] && ff=kernel
    ft=$(echo "$inc" | cut -d/ -f2); ft=${ft%.h}
    a=$(rank "$ff" "${LIKELIHOOD_FILES[@]}"); b=$(rank "$ft" "${LIKELIHOOD_FILES[@]}")
    if (( a < 0 || b < 0 )); then echo "$file: $inc is not in the order of likelihood/"; bad=1
    elif (( b > a )); then echo "$file includes $inc (a file above it in likelihood/)"; bad=1; fi
  fi
done < <(grep -rn '^#include "' src)
exit $bad
