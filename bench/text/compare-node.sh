#!/usr/bin/env bash
# The text workloads (split, regex, date) on korvex against node, measured
# side by side in one run:
#   bench/text/compare-node.sh [build-dir] [runs]
# Compiles text.ks with the build's kvc, then runs korvex (in each run mode),
# node and node --jitless on text.js alternately `runs` times (default 3) and
# reports the best milliseconds of each workload and the ratios korvex / node
# and korvex / node --jitless (below 1: korvex is faster). Every run must
# print the same check values.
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
"$kvc" -o "$work/text.kvb" "$here/text.ks"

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
        done < <("$korvex" "${args[@]}" "$work/text.kvb")
    done
    while read -r name ms check; do
        record "node" "$name" "$ms" "$check"
    done < <(node "$here/text.js")
    while read -r name ms check; do
        record "node-jitless" "$name" "$ms" "$check"
    done < <(node --jitless "$here/text.js" 2>/dev/null)
done

printf '%-8s %10s %14s' workload node node-jitless
for mode in "${modes[@]}"; do printf ' %24s' "korvex $mode (/node /jitless)"; done
printf '\n'
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
for name in split regex date; do
    peer=${bestms["node $name"]}
    jitless=${bestms["node-jitless $name"]}
    printf '%-8s %7s ms %11s ms' "$name" "$peer" "$jitless"
    for mode in "${modes[@]}"; do
        ms=${bestms["korvex$mode $name"]}
        printf ' %10s ms %5s %5s' "$ms" "$(ratio "$ms" "$peer")" "$(ratio "$ms" "$jitless")"
    done
    printf '\n'
done
