#!/usr/bin/env bash
# The vector workloads (Vector.<int>, Vector.<Number>, ByteArray) on korvex against node (with its
# JIT) and node --jitless, measured side by side in one run:
#   bench/vector/compare-node.sh [build-dir] [runs]
# Compiles vector.ks with the build's kvc, then runs korvex (in each run mode),
# node and node --jitless on vector.js alternately `runs` times (default 3)
# and reports the best milliseconds of each workload and the ratios
# korvex / node and korvex / node --jitless (below 1: korvex is faster).
# Every run must print the same check values.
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
"$kvc" -o "$work/vector.kvb" "$here/vector.ks"

declare -A bestms checks
record() { # engine workload ms check
    local key="$1 $2"
    if [ -z "${bestms[$key]:-}" ] || [ "$3" -lt "${bestms[$key]}" ]; then bestms[$key]=$3; fi
    if [ -z "${checks[$2]:-}" ]; then
        checks[$2]=$4
    elif [ "${checks[$2]}" != "$4" ]; then
        echo "compare-node: $1 $2 checks $4, expected ${checks[$2]}" >&2
        exit 1
    fi
}
modes=(-Dinterp default -Ojit)
for ((r = 0; r < runs; r++)); do
    for mode in "${modes[@]}"; do
        args=()
        [ "$mode" = default ] || args=("$mode")
        while read -r name ms check; do
            record "korvex$mode" "$name" "${ms%.*}" "$check"
        done < <("$korvex" "${args[@]}" "$work/vector.kvb")
    done
    while read -r name ms check; do
        record "node" "$name" "$ms" "$check"
    done < <(node "$here/vector.js" 2>/dev/null)
    while read -r name ms check; do
        record "node-jitless" "$name" "$ms" "$check"
    done < <(node --jitless "$here/vector.js" 2>/dev/null)
done

printf '%-8s %10s %14s' workload node node-jitless
for mode in "${modes[@]}"; do printf ' %26s' "korvex $mode (/node /jitless)"; done
printf '\n'
for name in int number bytes; do
    jit=${bestms["node $name"]}
    peer=${bestms["node-jitless $name"]}
    printf '%-8s %7s ms %11s ms' "$name" "$jit" "$peer"
    for mode in "${modes[@]}"; do
        ms=${bestms["korvex$mode $name"]}
        ratios=$(awk -v a="$ms" -v j="$jit" -v b="$peer" \
            'BEGIN { printf "%7.1f %5.2f", (j > 0 ? a / j : 0), (b > 0 ? a / b : 0) }')
        printf ' %8s ms %s' "$ms" "$ratios"
    done
    printf '\n'
done
