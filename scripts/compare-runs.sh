#!/usr/bin/env bash
# Runs the same analyses with two builds of tavorn and compares every file they
# write (run times blanked).  Usage: compare-runs.sh OLD_BINARY NEW_BINARY [WORKDIR]
set -uo pipefail
old=$(readlink -f "$1"); new=$(readlink -f "$2"); work=${3:-$(mktemp -d)}
root=$(cd "$(dirname "$0")/.." && pwd)
ex=$root/examples; td=$root/tests/data
mkdir -p "$work"
base="seqfile = a.phy\ntreefile = t.trees\noutfile = out.txt\nnoisy = 2\n"
# name | sequence file | tree file | extra options
cases=(
  "example|$ex/primates.phy|$ex/primates.trees|runmode = 0\nmodel = 4\nfix_kappa = 0\nkappa = 2\nfix_alpha = 0\nalpha = 0.5\nncatG = 4\ngetSE = 1\nmethod = 0"
  "m1_hkyg|$ex/primates.phy|$ex/primates.trees|runmode = 0\nmodel = 4\nfix_alpha = 0\nalpha = 0.5\nmethod = 1\ngetSE = 1\nRateAncestor = 1"
  "m3_rev|$ex/primates.phy|$ex/primates.trees|runmode = 0\nmodel = 7\nfix_alpha = 0\nalpha = 0.5\nmethod = 3"
  "jc|$ex/primates.phy|$ex/primates.trees|runmode = 0\nmodel = 0\nfix_alpha = 1\nalpha = 0\nmethod = 0\ngetSE = 1"
  "k80_m1|$ex/primates.phy|$ex/primates.trees|runmode = 0\nmodel = 1\nmethod = 1\nfix_blength = 1"
  "tn93|$td/lik_woodmouse.phy|$td/lik_woodmouse.tre|runmode = 0\nmodel = 6\nfix_alpha = 0\nalpha = 0.5\nmethod = 1\ngetSE = 1"
  "unrest|$td/lik_woodmouse.phy|$td/lik_woodmouse.tre|runmode = 0\nmodel = 8\nmethod = 0"
  "clock1|$td/fixtures/h3n2_dated.phy|$td/clock_h3n2.tre|runmode = 0\nmodel = 4\nclock = 1\nmethod = 0\ngetSE = 1"
  "summary|$ex/primates.phy|$ex/primates.trees|runmode = 1\nmodel = 4"
  "search4|$td/lik_woodmouse.phy|$td/lik_woodmouse.tre|runmode = 4\nmodel = 4\nmethod = 1\ncleandata = 1"
  "search4_clean|$td/fitrel_lowalpha_hky.phy|$td/lik_woodmouse.tre|runmode = 4\nmodel = 4\nmethod = 1"
  "search4_gaps|$ex/primates.phy|$ex/primates.trees|runmode = 4\nmodel = 4\nmethod = 1"
  "search5|$ex/primates.phy|$ex/primates.trees|runmode = 5\nmodel = 4\nmethod = 1"
  "ambig_boot|$td/lik_ambig.phy|$ex/primates.trees|runmode = 1\nmodel = 4"
  "treetests|$td/lik_primates.phy|$td/treetests_primates_trees.nwk|runmode = 0\nmodel = 4\nfix_alpha = 0\nalpha = 0.5\nmethod = 1"
)
status=0
for c in "${cases[@]}"; do
  IFS='|' read -r name seq tre extra <<<"$c"
  for side in old new; do
    d=$work/$name/$side; rm -rf "$d"; mkdir -p "$d"
    cp "$seq" "$d/a.phy"; cp "$tre" "$d/t.trees"
    printf "$base$extra\n" > "$d/tavorn.ctl"
    bin=$old; [ $side = new ] && bin=$new
    (cd "$d" && TAVORN_SEED=1 timeout 600 "$bin" tavorn.ctl >screen.txt 2>stderr.txt; echo "status $?" >>screen.txt)
    # blank the run times
    for f in "$d"/*; do [ -f "$f" ] && sed -i -E 's/[0-9]+:[0-9]{2}(:[0-9]{2})?(\.[0-9]+)?/TIME/g; s/"(seconds|time|run_time|elapsed)[^"]*": *[0-9.e+-]+/"\1": T/g' "$f"; done
  done
  if diff -r -q "$work/$name/old" "$work/$name/new" >/dev/null; then echo "SAME    $name"
  else echo "DIFFER  $name"; diff -r "$work/$name/old" "$work/$name/new" | head -${DIFFLINES:-8}; status=1; fi
done
exit $status
