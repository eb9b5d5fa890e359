#!/usr/bin/env bash
# The vector workloads (Vector.<int>, Vector.<Number>, ByteArray) on korvex against node (with its
# JIT) and node --jitless, measured side by side in one run:
#   bench/vector/compare-node.sh [build-dir] [runs]
# (bench/compare-workloads.sh over vector.ks and vector.js).
here="$(cd "$(dirname "$0")" && pwd)"
exec "$here/../compare-workloads.sh" "$here/vector.ks" "$here/vector.js" "$@"
