#!/bin/sh
# Two builds of the interpreter benchmark and node --jitless, side by side in
# one run: ROUNDS interleaved rounds (default 7), the fastest time of each
# workload, and the ratios (above 1: the second build or korvex is faster).
# Usage: compare-builds.sh OLD/korvex_interpreter_bench NEW/korvex_interpreter_bench [ROUNDS]
here=$(dirname "$0")
old=${1:?path to the old korvex_interpreter_bench}
new=${2:?path to the new korvex_interpreter_bench}
rounds=${3:-7}
times=$(mktemp)
trap 'rm -f "$times"' EXIT
uptime
i=0
while [ "$i" -lt "$rounds" ]; do
    "$old" | awk '{ print "old", $1, $2 }' >> "$times"
    "$new" | awk '{ print "new", $1, $2 }' >> "$times"
    node --jitless "$here/workloads.js" 2>/dev/null | awk '{ print "node", $1, $2 }' >> "$times"
    i=$((i + 1))
done
uptime
awk '{ k = $1 " " $2; if (!(k in best) || $3 < best[k]) best[k] = $3; if (!($2 in seen)) { seen[$2] = 1; order[++n] = $2 } }
END {
    printf "%-15s %7s %7s %7s %9s %9s %9s\n", "workload", "old-ms", "new-ms", "node-ms", "node/old", "node/new", "old/new"
    for (i = 1; i <= n; i++) {
        w = order[i]; o = best["old " w]; m = best["new " w]; d = best["node " w]
        oo = (o > 0) ? o : 1; mm = (m > 0) ? m : 1
        printf "%-15s %7d %7d %7d %9.2f %9.2f %9.2f\n", w, o, m, d, d / oo, d / mm, o / mm
    }
}' "$times"
