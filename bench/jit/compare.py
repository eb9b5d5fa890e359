#!/usr/bin/env python3
"""Runs the JIT kernels and their peers side by side and prints time ratios.

    bench/jit/compare.py build-jit/bench_jit/korvex_jit_bench

Peers: node running the same kernels in JavaScript (kernels.js), the
reference evaluator of the intermediate form, and the host C++ compiler."""
import json
import os
import subprocess
import sys

bench = sys.argv[1]
here = os.path.dirname(os.path.abspath(__file__))
out = subprocess.run([bench, "--benchmark_format=json", "--benchmark_min_time=0.5"],
                     check=True, capture_output=True, text=True).stdout
times = {b["name"]: b["real_time"] for b in json.loads(out)["benchmarks"]}
node = {}
try:
    lines = subprocess.run(["node", os.path.join(here, "kernels.js")], check=True, capture_output=True,
                           text=True).stdout.split("\n")
    for line in lines:
        if line.strip():
            name, ns, _ = line.split()
            node[name] = float(ns)
except (OSError, subprocess.CalledProcessError):
    pass

print(f"{'kernel':14} {'jit ns':>10} {'node/jit':>9} {'eval/jit':>9} {'jit/native':>10}")
for kernel in ("IntKernel", "DoubleKernel", "CallKernel"):
    jit = times[f"BM_{kernel}_Jit"]
    ev = times[f"BM_{kernel}_Evaluator"]
    native = times[f"BM_{kernel}_Native"]
    peer = f"{node[kernel] / jit:9.2f}" if kernel in node else f"{'-':>9}"
    print(f"{kernel:14} {jit:10.0f} {peer} {ev / jit:9.1f} {jit / native:10.2f}")
for name in ("BM_Compile/cse:0", "BM_Compile/cse:1"):
    print(f"{name}: {times[name]:.0f} ns per method of about 600 instructions")
