#!/bin/sh
# Times each program of programs/ on korvex and on node --jitless, runs
# interleaved, and prints the median wall-clock seconds and their ratio.
#   bench/array/compare.sh BUILD_DIR [RUNS]
# The same source runs on both engines (it prints through print or
# console.log, whichever exists); the checksum lines must agree.
set -eu
build=${1:?usage: compare.sh BUILD_DIR [RUNS]}
runs=${2:-5}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
now() { date +%s%N; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
printf '%-14s %10s %10s %8s\n' program korvex node-jit-less ratio
for source in "$here"/programs/*.js; do
  name=$(basename "$source" .js)
  cp "$source" "$work/$name.ks"
  "$build/compiler/kvc" "$work/$name.ks" -o "$work/$name.kvb"
  a=$("$build/shell/korvex" "$work/$name.kvb")
  b=$(node --jitless "$source" 2>/dev/null)
  [ "$a" = "$b" ] || { echo "$name: outputs differ: '$a' / '$b'" >&2; exit 1; }
  : > "$work/k"; : > "$work/n"
  i=0
  while [ $i -lt "$runs" ]; do
    t0=$(now); "$build/shell/korvex" "$work/$name.kvb" > /dev/null; t1=$(now)
    node --jitless "$source" > /dev/null 2>&1; t2=$(now)
    echo $(( (t1 - t0) / 1000000 )) >> "$work/k"
    echo $(( (t2 - t1) / 1000000 )) >> "$work/n"
    i=$((i + 1))
  done
  k=$(median < "$work/k"); n=$(median < "$work/n")
  awk -v name="$name" -v k="$k" -v n="$n" 'BEGIN { printf "%-14s %9.3fs %9.3fs %8.2f\n", name, k / 1000, n / 1000, k / n }'
done
