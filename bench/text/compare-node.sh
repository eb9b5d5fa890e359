#!/usr/bin/env bash
# The text workloads (split, regex, date) on korvex against node, measured
# side by side in one run:
#   bench/text/compare-node.sh [build-dir] [runs]
# (bench/compare-workloads.sh over text.ks and text.js).
here="$(cd "$(dirname "$0")" && pwd)"
exec "$here/../compare-workloads.sh" "$here/text.ks" "$here/text.js" "$@"
