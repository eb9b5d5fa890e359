#!/usr/bin/env bash
# Runs the library-core benchmarks and the same workloads in node, one after
# the other in one run, and prints korvex time / node time for each.
#   bench/library/compare-node.sh [build-dir]
# A ratio below 1 means the korvex core is faster than node's builtin.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../../build}"
bench="$build/bench/library/korvex_library_bench"
if [ ! -x "$bench" ]; then
    echo "compare-node: $bench is not built" >&2
    exit 1
fi
if ! command -v node >/dev/null; then
    echo "compare-node: node is not installed" >&2
    exit 1
fi
korvex_json="$(mktemp)"
trap 'rm -f "$korvex_json"' EXIT
TZ=Europe/Berlin "$bench" --benchmark_filter='_Korvex$' --benchmark_min_time=0.5 --benchmark_format=json >"$korvex_json" 2>/dev/null
node_json="$(TZ=Europe/Berlin node "$here/node-peer.js")"
python3 - "$korvex_json" "$node_json" <<'PY'
import json, sys
korvex = json.load(open(sys.argv[1]))["benchmarks"]
node = json.loads(sys.argv[2])
scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}
print(f"{'workload':24} {'korvex':>14} {'node':>14} {'ratio':>7}")
for b in korvex:
    name = b["name"].removesuffix("_Korvex")
    if name not in node:
        continue
    ns = b["real_time"] * scale[b["time_unit"]]
    print(f"{name:24} {ns:12.0f}ns {node[name]:12.0f}ns {ns / node[name]:7.2f}")
PY
