#!/usr/bin/env python3
"""Checks that bench/run catches what it exists to catch.

A stand-in korvex (a shell script running the untyped program under node)
and a stand-in kvc (copying the source; refusing typed sources) let the
runner go through its korvex path before the real runtime can run units. Each
case makes one mode misbehave and checks the runner's exit status and report.
Needs node; exits 77 (skipped) without it.
"""

import concurrent.futures
import os
import shutil
import subprocess
import sys
import tempfile

BENCH = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RUN = os.path.join(BENCH, "run")

FAKE_KORVEX = r"""#!/bin/sh
# Runs FILE.kvb (really the script source) under node, misbehaving in the
# mode named by FAKE_FAULT (fault:mode).
mode=default
for a; do
    case $a in -Dinterp) mode=interp ;; -Ojit) mode=jit ;; *) unit=$a ;; esac
done
fault=${FAKE_FAULT%%:*}
faulty=${FAKE_FAULT##*:}
js=$unit.$$.js
{ echo 'if (typeof print === "undefined") print = console.log;'; cat "$unit"; } > "$js"
trap 'rm -f "$js"' EXIT
case $unit in
    *probe*)
        [ "$fault" = noprobe ] && [ "$mode" = "$faulty" ] && { echo "usage: korvex"; exit 1; }
        exec node "$js" ;;
esac
if [ "$mode" = "$faulty" ]; then
    case $fault in
        wrong) node "$js" | sed 's/[0-9]$/X/'; exit 0 ;;
        crash) echo "korvex crash: exception 0xC0000005 occurred" >&2; exit 3 ;;
        hang) sleep 30; exit 0 ;;
    esac
fi
node "$js"
"""

FAKE_KVC = r"""#!/bin/sh
# kvc FILE.ks -o FILE.kvb; typed sources are refused, as if not supported yet.
grep -q 'Vector\.<' "$1" && { echo "kvc: typed source not supported" >&2; exit 1; }
cp "$1" "$3"
"""

# The columns of a report of every engine.
ALL_COLUMNS = "| program | size | node | node --jitless | duk | korvex -Dinterp"

# (name, FAKE_FAULT, extra arguments, expected status, texts the output must
# contain, texts the report must contain or None when no report may exist)
CASES = [
    ("all modes agree", "", ["--reps", "5", "--report", "{tmp}/ok/report.md"], 0,
     ["checksums agree for 1 program(s) on duk, korvex, korvex -Dinterp, korvex -Ojit, node",
      "fannkuch, typed form: kvc could not build the unit"], [ALL_COLUMNS]),
    ("wrong checksum in one mode", "wrong:interp", ["--report", "{tmp}/bad/report.md"], 1,
     ["fannkuch: checksum mismatch between node and korvex -Dinterp", "FAILED"], None),
    ("crash in one mode", "crash:default", [], 1,
     ["fannkuch on korvex exited with status 3", "korvex crash: exception 0xC0000005"], None),
    ("run that never ends", "hang:jit", ["--timeout", "2"], 1,
     ["fannkuch on korvex -Ojit timed out"], None),
    ("mode that cannot run units", "noprobe:jit", [], 0,
     ["korvex -Ojit", "skipped: cannot run units yet", "checksums agree"], None),
    ("no compiler", "", ["--kvc", "{tmp}/missing/kvc"], 0,
     ["skipped: kvc not found", "checksums agree for 1 program(s) on duk, node"], None),
    ("no engine at all", "", ["--node", "{tmp}/none", "--duk", "{tmp}/none",
                              "--korvex", "{tmp}/none"], 77, ["no engine could run"], None),
    ("pending on korvex", "", ["--pending", "fannkuch"], 0,
     ["fannkuch, untyped form: pending on korvex", "checksums agree for 1 program(s) on duk, node"],
     None),
    ("required mode cannot run", "noprobe:jit", ["--require-korvex"], 1,
     ["korvex -Ojit cannot run (--require-korvex)", "FAILED"], None),
    ("required unit cannot be built", "", ["--require-korvex"], 1,
     ["fannkuch, typed form: kvc could not build the unit", "(--require-korvex)", "FAILED"],
     None),
    ("required and all built", "", ["--require-korvex", "--engines", "node,korvex,korvex -Ojit"],
     0, ["checksums agree for 1 program(s) on korvex, korvex -Ojit, node"], None),
    ("medium report with start-up", "", ["--size", "medium", "--reps", "5", "--engines",
                                         "node,korvex", "--report", "{tmp}/medium/report.md"], 0,
     ["checksums agree"],
     ["`bench/run --size medium`", "## At a glance", "| korvex | ×", "*start-up (one print)*",
      "| fannkuch | 9,1 |"]),
    ("quick is not medium", "", ["--quick", "--size", "medium"], 2, ["--quick runs the quick sizes"], None),
]


def run_case(case, tmp, korvex, kvc):
    """Runs the runner for one case; answers (name, problems, output)."""
    name, fault, extra, status, texts, report_texts = case
    extra = [a.replace("{tmp}", tmp) for a in extra]
    # Quick sizes unless the case names a size.
    args = [sys.executable, RUN] + ([] if "--size" in extra else ["--quick"]) + [
        "--only", "fannkuch", "--jobs", "2", "--korvex", korvex, "--kvc", kvc]
    # Later options win, so a case can take korvex or kvc away again.
    proc = subprocess.run(args + extra, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          env=dict(os.environ, FAKE_FAULT=fault), timeout=300)
    out = proc.stdout.decode("utf-8", "replace")
    problems = []
    if proc.returncode != status:
        problems.append("exit status %d, expected %d" % (proc.returncode, status))
    problems += ["output lacks %r" % t for t in texts if t not in out]
    report_path = next((a for a in extra if a.endswith("report.md")), None)
    if report_path:
        exists = os.path.exists(report_path) and os.path.exists(report_path[:-3] + ".svg")
        if exists != (report_texts is not None):
            problems.append("report %s" % ("missing" if report_texts is not None
                                           else "written anyway"))
        if exists and report_texts:
            with open(report_path, encoding="utf-8") as f:
                report = f.read()
            problems += ["report lacks %r" % t for t in report_texts if t not in report]
    return name, problems, out


def main():
    if shutil.which("node") is None:
        print("node is not installed; skipping")
        return 77
    tmp = tempfile.mkdtemp(prefix="bench-selftest-")
    try:
        korvex = os.path.join(tmp, "korvex")
        kvc = os.path.join(tmp, "kvc")
        for path, text in ((korvex, FAKE_KORVEX), (kvc, FAKE_KVC)):
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
            os.chmod(path, 0o755)
        with concurrent.futures.ThreadPoolExecutor(len(CASES)) as pool:
            reports = list(pool.map(lambda case: run_case(case, tmp, korvex, kvc), CASES))
        failed = 0
        for name, problems, out in reports:
            print("%-30s %s" % (name, "ok" if not problems else "FAILED"))
            for p in problems:
                print("    " + p)
            if problems:
                print("    output:\n      " + out.replace("\n", "\n      "))
                failed += 1
        return 1 if failed else 0
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
