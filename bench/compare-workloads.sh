#!/usr/bin/env bash
# A workload script on korvex against node, measured side by side in one run:
#   bench/compare-workloads.sh PROGRAM.ks PROGRAM.js [build-dir] [runs]
# Both programs print one line per workload: its name, milliseconds and a
# check value. The .ks is compiled with the build's kvc; then korvex (in each
# run mode), node and node --jitless run alternately `runs` times (default 3).
# Prints the best milliseconds of each workload and the ratios korvex / node
# and korvex / node --jitless (below 1: korvex is faster). Every run must
# print the same check values.
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: compare-workloads.sh PROGRAM.ks PROGRAM.js [build-dir] [runs]" >&2; exit 2; }
here="$(cd "$(dirname "$0")" && pwd)"
source_ks="$1"
source_js="$2"
build="${3:-$here/../build}"
runs="${4:-3}"
kvc="$build/compiler/kvc"
korvex="$build/shell/korvex"
for tool in "$kvc" "$korvex"; do
    [ -x "$tool" ] || { echo "compare-workloads: $tool is not built" >&2; exit 1; }
done
command -v node >/dev/null || { echo "compare-workloads: node is not installed" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$kvc" -o "$work/program.kvb" "$source_ks"

declare -A bestms checks
names=()
record() { # engine workload ms check
    local key="$1 $2"
    if [ -z "${bestms[$key]:-}" ] || [ "$3" -lt "${bestms[$key]}" ]; then bestms[$key]=$3; fi
    if [ -z "${checks[$2]:-}" ]; then
        checks[$2]=$4
        names+=("$2")
    elif [ "${checks[$2]}" != "$4" ]; then
        echo "compare-workloads: $1 $2 checks $4, expected ${checks[$2]}" >&2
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
        done < <("$korvex" "${args[@]}" "$work/program.kvb")
    done
    while read -r name ms check; do
        record "node" "$name" "${ms%.*}" "$check"
    done < <(node "$source_js" 2>/dev/null)
    while read -r name ms check; do
        record "node-jitless" "$name" "${ms%.*}" "$check"
    done < <(node --jitless "$source_js" 2>/dev/null)
done

printf '%-8s %10s %14s' workload node node-jitless
for mode in "${modes[@]}"; do printf ' %26s' "korvex $mode (/node /jitless)"; done
printf '\n'
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
for name in "${names[@]}"; do
    node_ms=${bestms["node $name"]}
    jitless_ms=${bestms["node-jitless $name"]}
    printf '%-8s %7s ms %11s ms' "$name" "$node_ms" "$jitless_ms"
    for mode in "${modes[@]}"; do
        ms=${bestms["korvex$mode $name"]}
        printf ' %10s ms %6s %6s' "$ms" "$(ratio "$ms" "$node_ms")" "$(ratio "$ms" "$jitless_ms")"
    done
    printf '\n'
done
