#!/bin/sh
# The workloads of workloads.js as scripts: compiled with kvc and run by
# korvex -Dinterp, and run by node --jitless and duktape, side by side in
# one run: ROUNDS interleaved rounds (default 5), the median time of each
# workload per engine, and the ratios (peer time / korvex time: above 1
# means korvex is faster). An engine that is not installed is left out.
# With BASELINE_BUILD_DIR, that build's korvex runs in the same rounds too,
# for before/after figures (base/korvex above 1: BUILD_DIR is faster).
# Usage: run-scripts.sh BUILD_DIR [ROUNDS] [BASELINE_BUILD_DIR]
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?path to a korvex build directory}
rounds=${2:-5}
baseline=${3:-}
korvex="$build/shell/korvex"
kvc="$build/compiler/kvc"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$kvc" -o "$work/workloads.kvb" "$here/workloads.js" || exit 1
command -v node >/dev/null 2>&1 && node=node || node=
command -v duk >/dev/null 2>&1 && duk=duk || duk=
uptime
i=0
while [ "$i" -lt "$rounds" ]; do
    "$korvex" -Dinterp "$work/workloads.kvb" | awk '{ print "korvex", $1, $2 }' >> "$work/times"
    [ -n "$baseline" ] && "$baseline/shell/korvex" -Dinterp "$work/workloads.kvb" | awk '{ print "base", $1, $2 }' >> "$work/times"
    [ -n "$node" ] && node --jitless "$here/workloads.js" 2>/dev/null | awk '{ print "node", $1, $2 }' >> "$work/times"
    [ -n "$duk" ] && duk "$here/workloads.js" 2>/dev/null | awk '{ print "duk", $1, $2 }' >> "$work/times"
    i=$((i + 1))
done
uptime
median() { sort -n | awk '{ v[NR] = $1 } END { if (NR == 0) print 0; else print v[int((NR + 1) / 2)] }'; }
printf '%-16s %10s %10s %10s %12s %12s' workload korvex-ms node-ms duk-ms node/korvex duk/korvex
[ -n "$baseline" ] && printf ' %10s %12s %12s' base-ms node/base base/korvex
printf '\n'
for w in $(awk '$1 == "korvex" { print $2 }' "$work/times" | awk '!seen[$0]++'); do
    k=$(awk -v w="$w" '$1 == "korvex" && $2 == w { print $3 }' "$work/times" | median)
    n=$(awk -v w="$w" '$1 == "node" && $2 == w { print $3 }' "$work/times" | median)
    d=$(awk -v w="$w" '$1 == "duk" && $2 == w { print $3 }' "$work/times" | median)
    b=$(awk -v w="$w" '$1 == "base" && $2 == w { print $3 }' "$work/times" | median)
    awk -v w="$w" -v k="$k" -v n="$n" -v d="$d" -v b="$b" -v withBase="$baseline" 'BEGIN {
        kk = (k > 0) ? k : 1
        bb = (b > 0) ? b : 1
        printf "%-16s %10d %10d %10d %12.2f %12.2f", w, k, n, d, n / kk, d / kk
        if (withBase != "") printf " %10d %12.2f %12.2f", b, n / bb, b / kk
        printf "\n" }'
done
