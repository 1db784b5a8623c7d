#!/usr/bin/env bash
# Times every bench/py/*.py under build/pyrun and under CPython, interleaved, ROUNDS times each
# (default 5), and prints the best time of each and the ratio pyrun/CPython per program with their
# geometric mean (lower is faster); a program whose output begins with "ops N" also gets its
# operations per second under each. BASE=path/to/an/older/pyrun times that one in the same rounds
# too, for before-and-after figures from one run. Then times each program as code.py on the
# firmware (build/tarnwick --no-rt, one program run on a drive made by a first boot) against
# pyrun: the background hook the VM runs at every jump must cost next to nothing.
# Every program prints a checksum; the runner fails when any output differs from CPython's.
# NAME.args beside a program holds options for pyrun and BASE (a bigger heap, say); such a program
# wants more than the board has and is not run on the firmware.
# PYTHON names the CPython (default /usr/bin/python3): a version manager's shim in front of it
# would add its own start-up to every CPython time.
set -euo pipefail
cd "$(dirname "$0")/.."
make build >/dev/null
ROUNDS=${ROUNDS:-5}
PYTHON=${PYTHON:-/usr/bin/python3}
BASE=${BASE:-}
"$PYTHON" - "$ROUNDS" "$PYTHON" "$BASE" bench/py/*.py <<'PY'
import math, os, subprocess, sys, time
rounds, python, base = int(sys.argv[1]), sys.argv[2], sys.argv[3]
runners = [("pyrun", ["build/pyrun"]), ("python3", [python])]
if base:
    runners.insert(0, ("base", [base]))
ratios = {name: [] for name, _ in runners if name != "python3"}
failed = []
for prog in sys.argv[4:]:
    args_file = prog[:-3] + ".args"
    args = open(args_file).read().split() if os.path.exists(args_file) else []
    best = {name: float("inf") for name, _ in runners}
    outs = {}
    for _ in range(rounds):
        for name, cmd in runners:
            t0 = time.perf_counter()
            out = subprocess.run(cmd + (args if name != "python3" else []) + [prog], capture_output=True)
            best[name] = min(best[name], time.perf_counter() - t0)
            outs[name] = out.stdout
    line = "%-20s" % prog.split("/")[-1]
    for name, _ in runners:
        line += " %s %7.3fs" % (name, best[name])
    for name in ratios:
        ratios[name].append(best[name] / best["python3"])
        line += "  %s/python3 %5.2f" % (name, ratios[name][-1])
    bad = [name for name in ratios if outs[name] != outs["python3"]]
    if bad:
        failed.append(prog)
        line += "  (output of %s differs)" % ", ".join(bad)
    first = outs["pyrun"].split(b"\n", 1)[0].split()
    if len(first) == 2 and first[0] == b"ops":
        n = int(first[1])
        line += "  ops/s" + "".join(" %s %.0f" % (name, n / best[name]) for name, _ in runners)
    print(line, flush=True)
for name, values in ratios.items():
    print("%s: geometric mean %.2f, highest %.2f" % (
        name, math.exp(sum(math.log(r) for r in values) / len(values)), max(values)))
if failed:
    sys.exit("output differs from CPython's: " + " ".join(failed))
PY

"$PYTHON" - "$ROUNDS" bench/py/*.py <<'PY'
import math, os, re, shutil, subprocess, sys, tempfile, time
rounds = int(sys.argv[1])
tmp = tempfile.mkdtemp(prefix="twbench-")
template = os.path.join(tmp, "template.bin")
subprocess.run(["build/tarnwick", "--no-rt", "--vm-runs=1", "--flash=" + template], check=True,
               stdin=subprocess.DEVNULL, capture_output=True)
ratios = []
failed = []
for prog in sys.argv[2:]:
    if os.path.exists(prog[:-3] + ".args"):
        continue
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
    # The status line's window titles are not program output.
    shown = re.sub(rb"\x1b\]0;.*?\x1b\\", b"", outs["tarnwick"])
    shown = shown.split(b"code.py output:\r\n", 1)[-1].split(b"\r\nCode done running.")[0]
    same = shown.replace(b"\r\n", b"\n") == outs["pyrun"]
    if not same:
        failed.append(prog)
    ratio = best["tarnwick"] / best["pyrun"]
    ratios.append(ratio)
    print("%-20s tarnwick %7.3fs  pyrun %7.3fs  ratio %5.2f%s" % (
        prog.split("/")[-1], best["tarnwick"], best["pyrun"], ratio, "" if same else "  (output differs)"),
        flush=True)
shutil.rmtree(tmp)
print("firmware against pyrun: geometric mean %.2f" % math.exp(sum(math.log(r) for r in ratios) / len(ratios)))
if failed:
    sys.exit("firmware output differs from pyrun's: " + " ".join(failed))
PY
