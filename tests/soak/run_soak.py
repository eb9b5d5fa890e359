#!/usr/bin/env python3
"""Runs tests/soak/soak.ks in each run mode and checks that resident memory stays flat.

The script creates and drops objects, strings, arrays, vectors, XML and
closures for a given time. While it runs, this driver reads the process's
resident set size (VmRSS in /proc/PID/status) twice a second. The first
third of the run is warm-up, while the heap grows in steps to its working
size (that takes a minute or more); memory is "flat" when the highest RSS of
the last third is at most the highest of the middle third plus a margin
(--margin-mb, and --margin-pct of it; 32 MB and 25 %). The heap still takes
a step of about a fifth now and then after warm-up, which the margin lets
pass; a leak of more than about 2 MB a second does not. Prints the figures per mode; exits 1 when a mode grows, crashes or
prints something other than its rounds.
"""

import argparse
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
MODES = [("-Dinterp", ["-Dinterp"]), ("default", []), ("-Ojit", ["-Ojit"])]


def rss_kb(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        return None
    return None


def run_mode(korvex, unit, flags, seconds, margin_mb, margin_pct, trace):
    out_path = unit + ".out"
    with open(out_path, "wb") as out:
        proc = subprocess.Popen([korvex] + flags + [unit, "--", str(seconds)], stdout=out,
                                stderr=subprocess.STDOUT)
        samples = []
        start = time.monotonic()
        while proc.poll() is None:
            kb = rss_kb(proc.pid)
            if kb is not None:
                samples.append((time.monotonic() - start, kb))
            time.sleep(0.5)
            if time.monotonic() - start > seconds + 120:
                proc.kill()
    status = proc.wait()
    with open(out_path, "rb") as f:
        text = f.read().decode("utf-8", "replace")
    lines = text.splitlines()
    problems = []
    if status != 0:
        problems.append("exit status %d" % status)
    if not lines or not lines[-1].startswith("soak done"):
        problems.append("no 'soak done' line; last output: %r" % (lines[-3:] if lines else ""))
    elif any(not (l.startswith("round ") or l.startswith("soak done")) for l in lines):
        problems.append("unexpected output: %r" % [l for l in lines if not l.startswith("round ")][:3])
    # The highest figure of each third of the run. The first third is
    # warm-up (the heap grows in steps to its working size); after it the
    # figures must stay flat: the last third may pass the middle one by the
    # margin only.
    thirds = [[kb for t, kb in samples if q * seconds / 3.0 <= t < (q + 1) * seconds / 3.0]
              for q in range(3)]
    thirds[2] += [kb for t, kb in samples if t >= seconds]
    figures = {"samples": len(samples)}
    if all(thirds):
        peaks = [max(q) for q in thirds]
        allowed = peaks[1] * (1 + margin_pct / 100.0) + margin_mb * 1024
        figures.update(peaks=peaks, allowed=allowed, end=samples[-1][1])
        if peaks[2] > allowed:
            problems.append("resident memory grew: %.1f MB at most in the middle third, %.1f MB "
                            "in the last (allowed %.1f MB)" % (peaks[1] / 1024.0, peaks[2] / 1024.0,
                                                              allowed / 1024.0))
    else:
        problems.append("too few memory samples (%d)" % len(samples))
    if trace:
        for t, kb in samples:
            print("    %7.1f s %8.1f MB" % (t, kb / 1024.0))
    rounds = lines[-1].split()[2] if lines and lines[-1].startswith("soak done") else "?"
    figures["rounds"] = rounds
    return figures, problems


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build-dir", default=os.environ.get("KORVEX_BUILD_DIR", os.path.join(ROOT, "build")))
    ap.add_argument("--seconds", type=float, default=180, help="run time per mode (default 180)")
    ap.add_argument("--modes", default="-Dinterp,default,-Ojit")
    ap.add_argument("--margin-mb", type=float, default=32)
    ap.add_argument("--margin-pct", type=float, default=25)
    ap.add_argument("--trace", action="store_true", help="print every sample")
    args = ap.parse_args(argv)
    korvex = os.path.join(args.build_dir, "shell", "korvex")
    kvc = os.path.join(args.build_dir, "compiler", "kvc")
    for b in (korvex, kvc):
        if not os.access(b, os.X_OK):
            print("soak: %s not found (build first, or give --build-dir)" % b)
            return 2
    work = os.path.join(args.build_dir, "tests", "soak")
    os.makedirs(work, exist_ok=True)
    unit = os.path.join(work, "soak.kvb")
    r = subprocess.run([kvc, os.path.join(HERE, "soak.ks"), "-o", unit], capture_output=True)
    if r.returncode != 0:
        print("soak: kvc failed:\n" + r.stderr.decode("utf-8", "replace"))
        return 1
    wanted = [m.strip() for m in args.modes.split(",")]
    failed = False
    print("highest resident memory (MB) in each third of the run")
    print("%-9s %7s %8s %8s %8s %8s  %s" % ("mode", "seconds", "rounds", "1st", "2nd", "3rd",
                                           "verdict"))
    for name, flags in MODES:
        if name not in wanted:
            continue
        figures, problems = run_mode(korvex, unit, flags, args.seconds, args.margin_mb,
                                     args.margin_pct, args.trace)
        peaks = figures.get("peaks")
        cells = ["%.0f" % (k / 1024.0) for k in peaks] if peaks else ["-"] * 3
        print("%-9s %7g %8s %8s %8s %8s  %s" % (name, args.seconds, figures["rounds"], *cells,
                                              "flat" if not problems else "FAILED"))
        for p in problems:
            print("    " + p)
        failed = failed or bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
