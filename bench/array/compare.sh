#!/bin/sh
# Times each program of programs/ on korvex (default run mode) and on node,
# with and without node's JIT, runs interleaved, and prints the median
# wall-clock seconds and the ratios korvex / node and korvex / node --jitless.
#   bench/array/compare.sh BUILD_DIR [RUNS] [KORVEX_FLAGS]
# The same source runs on every engine (it prints through print or
# console.log, whichever exists); the checksum lines must agree.
set -eu
build=${1:?usage: compare.sh BUILD_DIR [RUNS] [KORVEX_FLAGS]}
runs=${2:-5}
flags=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
now() { date +%s%N; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ms() { echo $(( ($2 - $1) / 1000000 )); }
printf '%-16s %9s %9s %9s %8s %8s\n' program korvex node jitless "k/node" "k/jitless"
for source in "$here"/programs/*.js; do
  name=$(basename "$source" .js)
  cp "$source" "$work/$name.ks"
  "$build/compiler/kvc" "$work/$name.ks" -o "$work/$name.kvb"
  # shellcheck disable=SC2086
  a=$("$build/shell/korvex" $flags "$work/$name.kvb")
  b=$(node "$source" 2>/dev/null)
  [ "$a" = "$b" ] || { echo "$name: outputs differ: '$a' / '$b'" >&2; exit 1; }
  : > "$work/k"; : > "$work/n"; : > "$work/j"
  i=0
  while [ "$i" -lt "$runs" ]; do
    # shellcheck disable=SC2086
    t0=$(now); "$build/shell/korvex" $flags "$work/$name.kvb" > /dev/null; t1=$(now)
    node "$source" > /dev/null 2>&1; t2=$(now)
    node --jitless "$source" > /dev/null 2>&1; t3=$(now)
    ms "$t0" "$t1" >> "$work/k"
    ms "$t1" "$t2" >> "$work/n"
    ms "$t2" "$t3" >> "$work/j"
    i=$((i + 1))
  done
  k=$(median < "$work/k"); n=$(median < "$work/n"); j=$(median < "$work/j")
  awk -v name="$name" -v k="$k" -v n="$n" -v j="$j" 'BEGIN {
    printf "%-16s %8.3fs %8.3fs %8.3fs %8.2f %8.2f\n", name, k / 1000, n / 1000, j / 1000, k / n, k / j }'
done
