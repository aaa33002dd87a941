#!/usr/bin/env python3
"""Figures of the Python package, all measured in one run on this machine:

1. Overhead of the Python call over the C++ call (bench_vocoder) on librivox_0880 (2.99 s):
   analyze and synthesize against analysewaveform and synthesisewaveform, median times.
2. Scaling: 20 analyses + resyntheses of the recordings on a thread pool of 2 against 1.
3. Peak memory of a 60 s analysis from Python against zubcoder on the same 60 s file
   (maximum resident set of each process; Python's own with numpy and zub imported shown
   apart).

    PYTHONPATH=build/python python3 bench/python_bench.py build
"""
import json
import pathlib
import resource
import statistics
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np

import zub

build = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build").resolve()
data = pathlib.Path(__file__).resolve().parent.parent / "tests" / "data"


def median_seconds(call, runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


# 1. Overhead.
x, fs = zub.read_wav(data / "librivox_0880.wav")
a = zub.analyze(x, fs)
# Rounds of C++ then Python, so that a change in the machine's load falls on both; the
# median of the rounds' ratios is the figure.
ratios = {"analyze": [], "synthesize": []}
for _ in range(5):
    report = json.loads(subprocess.run(
        [str(build / "bench" / "bench_vocoder"), "--benchmark_format=json",
         "--benchmark_repetitions=3", "--benchmark_report_aggregates_only=true"],
        check=True, capture_output=True, text=True).stdout)
    cpp = {b["run_name"]: b["real_time"] / 1000 for b in report["benchmarks"]
           if b.get("aggregate_name") == "median"}
    py_analyse = median_seconds(lambda: zub.analyze(x, fs), 7)
    py_synth = median_seconds(lambda: zub.synthesize(a.f0, a.cc, a.fv, fs), 30)
    ratios["analyze"].append((py_analyse, cpp["BM_analysewaveform"]))
    ratios["synthesize"].append((py_synth, cpp["BM_synthesisewaveform"]))
for name, rounds in ratios.items():
    py, c = statistics.median(p for p, _ in rounds), statistics.median(c for _, c in rounds)
    overhead = statistics.median(p / c - 1 for p, c in rounds)
    print(f"{name:10s}  Python {1000 * py:7.2f} ms  C++ {1000 * c:7.2f} ms  "
          f"overhead {100 * overhead:+5.1f} % (median of 5 rounds)")

# The same in instructions (callgrind), which the machine's load does not change: one call
# is the difference between processes making 3 calls and 1, from Python and from C++.
def instructions(args):
    err = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"] + args,
                         check=True, capture_output=True, text=True).stderr
    return int(err.split("Collected :")[1].split()[0])


wav = str(data / "librivox_0880.wav")
calls = {"analyse": "zub.analyze(x, fs)",
         "synthesise": "zub.synthesize(a.f0, a.cc, a.fv, fs)"}
for job, call in calls.items():
    script = ("import sys, zub\nx, fs = zub.read_wav(sys.argv[1])\n"
              "a = zub.analyze(x, fs) if sys.argv[2] == 'synthesise' else None\n"
              f"for _ in range(int(sys.argv[3])): {call}\n")
    per = {}
    for who, prefix in (("Python", [sys.executable, "-c", script]),
                        ("C++", [str(build / "bench" / "vocoder_calls")])):
        one, three = (instructions(prefix + [wav, job, str(k)]) for k in (1, 3))
        per[who] = (three - one) / 2
    print(f"{job:10s}  instructions per call: Python {per['Python'] / 1e6:.1f} M  C++ "
          f"{per['C++'] / 1e6:.1f} M  overhead {100 * (per['Python'] / per['C++'] - 1):+.2f} %")

# 2. Thread pool of 2 against 1 over 20 recordings.
signals = [zub.read_wav(data / n)[0] for n in ("cards_001.wav", "librivox_0880.wav",
                                               "librivox_0930.wav")]
work = [signals[i % 3] for i in range(20)]


def job(s):
    return zub.synthesize(zub.analyze(s, 16000))


timing = {}
for workers in (1, 2):
    with ThreadPoolExecutor(max_workers=workers) as pool:
        start = time.perf_counter()
        list(pool.map(job, work))
        timing[workers] = time.perf_counter() - start
print(f"threads     1: {timing[1]:.2f} s  2: {timing[2]:.2f} s  ratio {timing[2] / timing[1]:.2f}")

# 3. Peak memory of a 60 s analysis. Each process reports its own resident set: VmRSS just
# before the analysis, VmHWM (the peak) after it.
status = ("def kib(field):\n"
          "    for line in open('/proc/self/status'):\n"
          "        if line.startswith(field): return int(line.split()[1])\n")
with tempfile.TemporaryDirectory() as tmp:
    long = np.concatenate([signals[i % 3] for i in range(40)])[: 60 * fs]
    zub.write_wav(f"{tmp}/long.wav", long, fs)
    child = status + ("import sys, zub\nx, fs = zub.read_wav(sys.argv[1])\n"
                      "before = kib('VmRSS:')\nzub.analyze(x, fs)\n"
                      "print(before, kib('VmHWM:'))\n")
    out = subprocess.run([sys.executable, "-c", child, f"{tmp}/long.wav"], check=True,
                         capture_output=True, text=True).stdout.split()
    before, peak = (int(v) / 1024 for v in out)
    runner = ("import resource, subprocess, sys\nsubprocess.run(sys.argv[1:], check=True)\n"
              "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)\n")
    out = subprocess.run([sys.executable, "-c", runner, str(build / "src" / "coder" / "zubcoder"),
                          f"{tmp}/long.wav", f"{tmp}/l.lf0", f"{tmp}/l.cc", f"{tmp}/l.fv"],
                         check=True, capture_output=True, text=True).stdout.split()
    program = int(out[-1]) / 1024
    print(f"memory 60 s  Python peak {peak:.1f} MiB, {peak - before:.1f} MiB above the "
          f"{before:.1f} MiB before the call (interpreter, numpy, zub, the samples); "
          f"zubcoder peak {program:.1f} MiB")
