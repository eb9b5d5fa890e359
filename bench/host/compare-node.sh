#!/usr/bin/env bash
# StringBuilder append loop (korvex) against string concatenation in
# node --jitless, measured side by side in one run:
#   bench/host/compare-node.sh [build-dir] [runs]
# Compiles stringbuilder.ks with the build's kvc, then runs korvex (in each
# run mode) and node --jitless alternately `runs` times (default 3) and
# reports the best milliseconds of each and the ratios korvex / node (below
# 1: korvex is faster). Every program checks that it built text of the same
# length.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../../build}"
runs="${2:-3}"
kvc="$build/compiler/kvc"
korvex="$build/shell/korvex"
for tool in "$kvc" "$korvex"; do
    [ -x "$tool" ] || { echo "compare-node: $tool is not built" >&2; exit 1; }
done
command -v node >/dev/null || { echo "compare-node: node is not installed" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$kvc" -o "$work/stringbuilder.kvb" "$here/stringbuilder.ks"

declare -A bestms
record() { # name ms
    if [ -z "${bestms[$1]:-}" ] || [ "$2" -lt "${bestms[$1]}" ]; then bestms[$1]=$2; fi
}
for ((r = 0; r < runs; r++)); do
    for mode in default -Dinterp; do
        args=()
        [ "$mode" = default ] || args=("$mode")
        while read -r name ms check; do
            [ "$check" = 3000000 ] || { echo "compare-node: korvex $name built $check units" >&2; exit 1; }
            record "korvex $mode $name" "$ms"
        done < <("$korvex" "${args[@]}" "$work/stringbuilder.kvb")
    done
    while read -r name ms check; do
        [ "$check" = 3000000 ] || { echo "compare-node: node $name built $check units" >&2; exit 1; }
        record "node --jitless $name" "$ms"
    done < <(node --jitless "$here/concat.js")
done

peer=${bestms["node --jitless concat"]}
printf '%-32s %8s %22s\n' workload ms "ratio to node concat"
for key in "korvex default builder" "korvex default concat" "korvex -Dinterp builder" "korvex -Dinterp concat" \
           "node --jitless concat" "node --jitless join"; do
    ms=${bestms[$key]}
    ratio=$(awk -v a="$ms" -v b="$peer" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
    printf '%-32s %8s %22s\n' "$key" "$ms" "$ratio"
done
