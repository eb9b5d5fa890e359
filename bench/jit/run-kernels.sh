#!/bin/sh
# Script-level JIT kernels: korvex -Ojit against korvex -Dinterp and against
# node (its JIT on), each pair timed side by side by farm-bench --vs.
#   bench/jit/run-kernels.sh BUILD_DIR [RUNS]
# Prints farm-bench's report per pair; quote the median ratio A/B.
set -e
build=$1
runs=${2:-3}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for kernel in intloop doubleloop calls props methods vectors; do
    "$build/compiler/kvc" "$here/kernels/$kernel.ks" -o "$work/$kernel.kvb"
    echo "== $kernel: -Ojit (A) vs -Dinterp (B)"
    farm-bench -n "$runs" --warmup 1 --timeout 600 --vs "$build/shell/korvex -Dinterp $work/$kernel.kvb" -- \
        "$build/shell/korvex" -Ojit "$work/$kernel.kvb"
    echo "== $kernel: -Ojit (A) vs node (B)"
    farm-bench -n "$runs" --warmup 1 --timeout 600 --vs "node $here/kernels/$kernel.js" -- \
        "$build/shell/korvex" -Ojit "$work/$kernel.kvb"
done
