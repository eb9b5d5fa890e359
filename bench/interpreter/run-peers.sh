#!/bin/sh
# Runs the korvex interpreter benchmark, node --jitless and duktape on the
# same workloads one after the other and prints each time with its ratio
# to the peers (peer time / korvex time: above 1 means korvex is faster).
# Usage: run-peers.sh PATH/TO/korvex_interpreter_bench
here=$(dirname "$0")
korvex=${1:?path to korvex_interpreter_bench}
k=$("$korvex")
n=$(node --jitless "$here/workloads.js" 2>/dev/null)
d=$(duk "$here/workloads.js" 2>/dev/null)
printf '%-16s %10s %10s %10s %12s %12s\n' workload korvex-ms node-ms duk-ms node/korvex duk/korvex
echo "$k" | while read -r name ms result; do
    nm=$(echo "$n" | awk -v w="$name" '$1 == w { print $2 }')
    dm=$(echo "$d" | awk -v w="$name" '$1 == w { print $2 }')
    awk -v w="$name" -v k="$ms" -v n="${nm:-0}" -v d="${dm:-0}" 'BEGIN {
        kk = (k > 0) ? k : 1
        printf "%-16s %10d %10s %10s %12.2f %12.2f\n", w, k, n, d, n / kk, d / kk }'
done
