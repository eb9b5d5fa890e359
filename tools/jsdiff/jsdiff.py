#!/usr/bin/env python3
"""Differential runs of generated ES3 programs: node against korvex.

Each program of gen.py runs on node (with a prelude that defines `print` as
korvex prints: its arguments converted to strings, joined by one space) and,
compiled once with kvc, on korvex in the three run modes (-Dinterp, the
default, -Ojit). Any difference in standard output or a non-zero exit status
of korvex is a mismatch. With --minimise, every mismatching program is cut
down statement by statement while the same modes keep disagreeing with node,
and the smallest program is written beside the original.

  jsdiff.py (--build DIR | --kvc KVC --korvex KORVEX) [--start S] [--count N] [--seeds 1,5,9] [--jobs J]
            [--out DIR] [--minimise] [--all] [--flags "KORVEX OPTIONS"] [--node PATH]

The exit status is 0 when every program agreed, 1 when some did not, and 77
(the CTest skip code) when node is not installed.
"""

import argparse
import concurrent.futures
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen  # noqa: E402

NODE_PRELUDE = ("var print = function () { var a = []; for (var i = 0; i < arguments.length; i++) "
                "a.push(String(arguments[i])); console.log(a.join(' ')); };\n")
MODES = [["-Dinterp"], [], ["-Ojit"]]
MODE_NAMES = ["-Dinterp", "default", "-Ojit"]
TIMEOUT = 10


def run(cmd, cwd=None):
    try:
        p = subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           timeout=TIMEOUT)
        return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")
    except subprocess.TimeoutExpired:
        return "timeout", "", ""


class Runner:
    def __init__(self, kvc, korvex, node, flags):
        self.kvc = kvc
        self.korvex = korvex
        self.node = node
        self.flags = flags

    def node_output(self, text, work):
        path = os.path.join(work, "prog.js")
        with open(path, "w") as f:
            f.write(NODE_PRELUDE + text)
        status, out, err = run([self.node, path])
        if status != 0:
            return None, err
        return out, err

    def korvex_outputs(self, text, work):
        """Output per run mode, or a compile failure as the output of all."""
        src = os.path.join(work, "prog.ks")
        unit = os.path.join(work, "prog.kvb")
        with open(src, "w") as f:
            f.write(text)
        status, _, err = run([self.kvc, "-o", unit, src])
        if status != 0:
            return [("compile", "kvc failed:\n" + err)] * len(MODES)
        results = []
        for mode in MODES:
            status, out, err = run([self.korvex] + self.flags + mode + [unit])
            results.append((status, out if status == 0 else out + "\n[status %s]\n%s" % (status, err)))
        return results

    def mismatching_modes(self, text, work):
        """The run modes whose output differs from node's; None when node
        itself failed (the program is not a valid comparison)."""
        expected, _ = self.node_output(text, work)
        if expected is None:
            return None, None, None
        got = self.korvex_outputs(text, work)
        bad = [i for i, (_, out) in enumerate(got) if out != expected]
        return bad, expected, got


def first_difference(a, b):
    la, lb = a.splitlines(), b.splitlines()
    for i in range(max(len(la), len(lb))):
        x = la[i] if i < len(la) else "<end>"
        y = lb[i] if i < len(lb) else "<end>"
        if x != y:
            return i + 1, x, y
    return None


def minimise(runner, blocks, modes, work, avoid_known):
    """Delta debugging over statements: drop whole blocks, then single
    statements, while the same run modes still disagree with node."""
    def still_fails(cand):
        bad, _, _ = runner.mismatching_modes(gen.render(cand, avoid_known), work)
        return bad is not None and set(modes) <= set(bad)

    blocks = [list(b) for b in blocks]
    i = 0
    while i < len(blocks):
        cand = blocks[:i] + blocks[i + 1:]
        if still_fails(cand):
            blocks = cand
        else:
            i += 1
    changed = True
    while changed:
        changed = False
        for bi in range(len(blocks)):
            si = 0
            while si < len(blocks[bi]):
                cand = [list(b) for b in blocks]
                del cand[bi][si]
                if still_fails(cand):
                    blocks = cand
                    changed = True
                else:
                    si += 1
    return [b for b in blocks if b]


def check_seed(runner, seed, out_dir, do_minimise, avoid_known):
    work = tempfile.mkdtemp(prefix="jsdiff-%d-" % seed)
    try:
        blocks = gen.generate(seed)
        text = gen.render(blocks, avoid_known)
        bad, expected, got = runner.mismatching_modes(text, work)
        if bad is None:
            return seed, "node-failed", ""
        if not bad:
            return seed, "ok", ""
        lines = ["seed %d: mismatch in %s" % (seed, ", ".join(MODE_NAMES[i] for i in bad))]
        for i in bad:
            d = first_difference(expected, got[i][1])
            if d:
                lines.append("  %s line %d:\n    node:   %s\n    korvex: %s" % (MODE_NAMES[i], d[0], d[1], d[2]))
        if out_dir:
            os.makedirs(out_dir, exist_ok=True)
            with open(os.path.join(out_dir, "seed%d.ks" % seed), "w") as f:
                f.write(text)
            if do_minimise:
                small = gen.render(minimise(runner, blocks, bad, work, avoid_known), avoid_known)
                path = os.path.join(out_dir, "seed%d.min.ks" % seed)
                with open(path, "w") as f:
                    f.write(small)
                lines.append("  minimised: %s" % path)
        return seed, "mismatch", "\n".join(lines)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", help="korvex build directory (for kvc and korvex)")
    ap.add_argument("--kvc", help="the kvc to use (default: BUILD/compiler/kvc)")
    ap.add_argument("--korvex", help="the korvex to use (default: BUILD/shell/korvex)")
    ap.add_argument("--start", type=int, default=1)
    ap.add_argument("--count", type=int, default=30)
    ap.add_argument("--seeds", help="comma-separated list of seeds (instead of --start/--count)")
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--out", help="directory for the programs that mismatch")
    ap.add_argument("--minimise", action="store_true")
    ap.add_argument("--node", default=shutil.which("node"))
    ap.add_argument("--flags", default="",
                    help="further korvex options for every run, e.g. \"-cache_bindings 1\" or -Dnocse")
    ap.add_argument("--all", action="store_true",
                    help="do not step around the faults already recorded (gen.KNOWN_FINDINGS)")
    args = ap.parse_args()

    if not args.node or not os.access(args.node, os.X_OK):
        print("node is not installed: skipped")
        return 77
    if not args.build and not (args.kvc and args.korvex):
        ap.error("give --build, or --kvc and --korvex")
    kvc = args.kvc or os.path.join(args.build, "compiler", "kvc")
    korvex = args.korvex or os.path.join(args.build, "shell", "korvex")
    runner = Runner(kvc, korvex, args.node, args.flags.split())
    for tool in (runner.kvc, runner.korvex):
        if not os.access(tool, os.X_OK):
            print("missing %s" % tool)
            return 2
    seeds = ([int(s) for s in args.seeds.split(",")] if args.seeds
             else list(range(args.start, args.start + args.count)))
    failures = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        futures = [pool.submit(check_seed, runner, s, args.out, args.minimise, not args.all) for s in seeds]
        for fut in futures:
            seed, verdict, detail = fut.result()
            if verdict == "mismatch":
                failures += 1
                print(detail, flush=True)
            elif verdict == "node-failed":
                failures += 1
                print("seed %d: node failed on the generated program (generator fault)" % seed, flush=True)
    print("%d programs, %d mismatches" % (len(seeds), failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
