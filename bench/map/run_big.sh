#!/usr/bin/env bash
# Times the programs of bench/map/*.py, which want a bigger heap than bench/run_py.sh gives, under
# build/pyrun --heap 64 MiB and under CPython, interleaved, ROUNDS times each (default 5): the best
# time of each and the ratio pyrun/CPython. BASE=path/to/an/older/pyrun times that one in the same
# rounds too. Fails when an output differs from CPython's.
set -euo pipefail
cd "$(dirname "$0")/../.."
make build >/dev/null
ROUNDS=${ROUNDS:-5}
PYTHON=${PYTHON:-/usr/bin/python3}
BASE=${BASE:-}
"$PYTHON" - "$ROUNDS" "$PYTHON" "$BASE" bench/map/*.py <<'PY'
import subprocess, sys, time
rounds, python, base = int(sys.argv[1]), sys.argv[2], sys.argv[3]
heap = ["--heap", str(64 * 1024 * 1024)]
runners = [("pyrun", ["build/pyrun"] + heap), ("python3", [python])]
if base:
    runners.insert(0, ("base", [base] + heap))
failed = []
for prog in sys.argv[4:]:
    best = {name: float("inf") for name, _ in runners}
    outs = {}
    for _ in range(rounds):
        for name, cmd in runners:
            t0 = time.perf_counter()
            outs[name] = subprocess.run(cmd + [prog], capture_output=True).stdout
            best[name] = min(best[name], time.perf_counter() - t0)
    line = "%-24s" % prog.split("/")[-1]
    for name, _ in runners:
        line += " %s %7.3fs" % (name, best[name])
    for name, _ in runners:
        if name != "python3":
            line += "  %s/python3 %5.2f" % (name, best[name] / best["python3"])
    bad = [name for name, _ in runners if outs[name] != outs["python3"]]
    if bad:
        failed.append(prog)
        line += "  (output of %s differs)" % ", ".join(bad)
    print(line, flush=True)
if failed:
    sys.exit("output differs from CPython's: " + " ".join(failed))
PY
