#!/usr/bin/env bash
# How the cost of everyday programs grows with their size, against CPython's: each bench/growth/*.py
# sets N on its first line "N = ..."; it is run at that N, 10N and 100N (GROWTH_SIZES="1 10 100"
# scales it otherwise) under build/pyrun and under CPython, ROUNDS times each (default 3), and the
# best time of each, less the interpreter's start-up (an empty program's time), is printed with the
# growth factor from one size to the next and the ratio pyrun/CPython. Every output must equal
# CPython's. BASE=path/to/an/older/pyrun times that one too; PROGRAMS picks some of the programs. A run above LIMIT seconds (default
# 120) is cut and shows as >LIMIT. pyrun (and BASE) run with a heap of HEAP bytes (default 256 MiB).
# PYTHON names the CPython (default /usr/bin/python3), PYRUN the interpreter (default build/pyrun).
set -euo pipefail
cd "$(dirname "$0")/.."
make build >/dev/null
ROUNDS=${ROUNDS:-3}
PYTHON=${PYTHON:-/usr/bin/python3}
BASE=${BASE:-}
LIMIT=${LIMIT:-120}
SIZES=${GROWTH_SIZES:-1 10 100}
HEAP=${HEAP:-268435456}
PYRUN=${PYRUN:-build/pyrun}
PROGRAMS=${PROGRAMS:-bench/growth/*.py}
"$PYTHON" - "$ROUNDS" "$PYTHON" "$BASE" "$LIMIT" "$SIZES" "$HEAP" "$PYRUN" $PROGRAMS <<'PY'
import os, re, subprocess, sys, tempfile, time
rounds, python, base, limit, sizes = int(sys.argv[1]), sys.argv[2], sys.argv[3], float(sys.argv[4]), sys.argv[5]
heap = ["--heap", sys.argv[6]]
scales = [int(s) for s in sizes.split()]
runners = [("pyrun", [sys.argv[7]] + heap), ("python3", [python])] + ([("base", [base] + heap)] if base else [])
tmp = tempfile.mkdtemp(prefix="twgrowth-")
empty = os.path.join(tmp, "empty.py")
open(empty, "w").close()


def timed(cmd, prog):
    best, out = float("inf"), None
    for _ in range(rounds):
        t0 = time.perf_counter()
        try:
            r = subprocess.run(cmd + [prog], capture_output=True, timeout=limit)
        except subprocess.TimeoutExpired:
            return None, None
        best = min(best, time.perf_counter() - t0)
        out = r.stdout
    return best, out


start_up = {name: timed(cmd, empty)[0] for name, cmd in runners}
failed = []
print("%-18s %10s" % ("program", "N") + "".join(" %18s" % name for name, _ in runners) + "   pyrun/python3")
for prog in sys.argv[8:]:
    with open(prog) as f:
        text = f.read()
    n0 = int(re.search(r"^N = (\d+)$", text, re.M).group(1))
    previous = {}
    for scale in scales:
        n = n0 * scale
        path = os.path.join(tmp, os.path.basename(prog))
        with open(path, "w") as f:
            f.write(re.sub(r"^N = \d+$", "N = %d" % n, text, count=1, flags=re.M))
        line = "%-18s %10d" % (os.path.basename(prog)[:-3], n)
        times, outs = {}, {}
        for name, cmd in runners:
            t, out = timed(cmd, path)
            times[name], outs[name] = (None, None) if t is None else (max(t - start_up[name], 1e-4), out)
            if times[name] is None:
                line += " %18s" % (">%gs" % limit)
                continue
            grow = "" if name not in previous or previous[name] is None else " x%.1f" % (times[name] / previous[name])
            line += " %18s" % ("%.3fs%s" % (times[name], grow))
        if times["pyrun"] and times["python3"]:
            line += "   %.2f" % (times["pyrun"] / times["python3"])
        if outs["pyrun"] is not None and outs["pyrun"] != outs["python3"]:
            failed.append("%s N=%d" % (prog, n))
            line += "  (output differs from CPython's)"
        previous = times
        print(line, flush=True)
if failed:
    sys.exit("output differs from CPython's: " + ", ".join(failed))
PY
