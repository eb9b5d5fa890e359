#!/bin/sh
# Compiles a script and runs it with the address space limited to LIMIT_KB,
# comparing its output with EXPECTED.
#   run-with-memory-limit.sh KVC KORVEX SOURCE WORK_DIR LIMIT_KB EXPECTED
set -eu
kvc=$1 korvex=$2 source=$3 work=$4 limit=$5 expected=$6
mkdir -p "$work"
unit="$work/$(basename "$source" .ks).kvb"
"$kvc" "$source" -o "$unit"
output=$(ulimit -v "$limit"; "$korvex" "$unit" 2>&1) || { echo "exit status $?: $output"; exit 1; }
[ "$output" = "$expected" ] || { echo "expected '$expected', got '$output'"; exit 1; }
