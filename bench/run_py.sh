#!/usr/bin/env bash
# Times every bench/py/*.py under build/pyrun and under CPython, alternating, and prints the ratio
# pyrun/CPython per program and their geometric mean (lower is faster); a program whose output
# begins with "ops N" also gets its operations per second under each. A program that imports
# msgpack runs under the system's Python (/usr/bin/python3), which sees python3-msgpack. Then times
# each program as code.py on the firmware (build/tarnwick --no-rt, one program run on a drive made
# by a first boot) against pyrun: the background hook the VM runs at every jump must cost next to
# nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
make build >/dev/null
ROUNDS=${ROUNDS:-3}
python3 - "$ROUNDS" bench/py/*.py <<'PY'
import math, subprocess, sys, time
rounds = int(sys.argv[1])
ratios = []
for prog in sys.argv[2:]:
    with open(prog) as f:
        python = "/usr/bin/python3" if "import msgpack" in f.read() else "python3"
    best = {"pyrun": float("inf"), "python3": float("inf")}
    outs = {}
    for _ in range(rounds):
        for name, cmd in (("pyrun", ["build/pyrun", prog]), ("python3", [python, prog])):
            t0 = time.perf_counter()
            out = subprocess.run(cmd, capture_output=True, text=True)
            best[name] = min(best[name], time.perf_counter() - t0)
            outs[name] = out.stdout
    same = "" if outs["pyrun"] == outs["python3"] else "  (output differs)"
    ratio = best["pyrun"] / best["python3"]
    ratios.append(ratio)
    ops = ""
    first = outs["pyrun"].split("\n", 1)[0].split()
    if len(first) == 2 and first[0] == "ops":
        n = int(first[1])
        ops = "  ops/s pyrun %.0f python3 %.0f" % (n / best["pyrun"], n / best["python3"])
    print("%-16s pyrun %7.3fs  python3 %7.3fs  ratio %5.2f%s%s" % (
        prog.split("/")[-1], best["pyrun"], best["python3"], ratio, ops, same))
print("geometric mean %.2f" % math.exp(sum(math.log(r) for r in ratios) / len(ratios)))
PY

python3 - "$ROUNDS" bench/py/*.py <<'PY'
import math, os, shutil, subprocess, sys, tempfile, time
rounds = int(sys.argv[1])
tmp = tempfile.mkdtemp(prefix="twbench-")
template = os.path.join(tmp, "template.bin")
subprocess.run(["build/tarnwick", "--no-rt", "--vm-runs=1", "--flash=" + template], check=True,
               stdin=subprocess.DEVNULL, capture_output=True)
ratios = []
for prog in sys.argv[2:]:
    flash = os.path.join(tmp, "flash.bin")
    shutil.copyfile(template, flash)
    subprocess.run(["mcopy", "-o", "-i", flash, prog, "::code.py"], check=True)
    board = ["build/tarnwick", "--no-rt", "--vm-runs=2", "--flash=" + flash]
    best = {"tarnwick": float("inf"), "pyrun": float("inf")}
    outs = {}
    for _ in range(rounds):
        for name, cmd in (("tarnwick", board), ("pyrun", ["build/pyrun", prog])):
            t0 = time.perf_counter()
            out = subprocess.run(cmd, capture_output=True, stdin=subprocess.DEVNULL)
            best[name] = min(best[name], time.perf_counter() - t0)
            outs[name] = out.stdout
    shown = outs["tarnwick"].split(b"code.py output:\r\n", 1)[-1].split(b"\r\nCode done running.")[0]
    same = "" if shown.replace(b"\r\n", b"\n") == outs["pyrun"] else "  (output differs)"
    ratio = best["tarnwick"] / best["pyrun"]
    ratios.append(ratio)
    print("%-16s tarnwick %7.3fs  pyrun %7.3fs  ratio %5.2f%s" % (
        prog.split("/")[-1], best["tarnwick"], best["pyrun"], ratio, same))
shutil.rmtree(tmp)
print("firmware against pyrun: geometric mean %.2f" % math.exp(sum(math.log(r) for r in ratios) / len(ratios)))
PY
