#!/usr/bin/env python3
"""Figures of the corpus command, measured in one run on this machine:

1. Throughput on 200 files (copies of tests/data/cards_001.wav, 1.1 s each): 2 local workers
   against 1, processing time from the first task to the last result, the best of three
   passes (the cluster's start measured apart; CPU seconds are per pass).
2. The engine's cost per file: that processing time with 1 worker against calling the same
   per-file function (analysis and three stream writes) in a loop in this process.
3. Memory per worker: resident set of each worker after a 60 s file, and after 200 more files.
4. The whole command as users run it (wall time, best of three): one file against zubcoder
   on the same file; a rerun with nothing left to do; 480 files with --workers 1 (in this
   process) against --workers 2 (two threads of this process) and --workers 2 --processes
   (a local cluster, its start included).

    PYTHONPATH=build/python python3 bench/corpus_bench.py [BUILD]    (BUILD: default build)
"""
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np
from dask.distributed import as_completed

import zub
from zub.corpus import engines, jobs



def best(command, before=None, runs=3):
    """The shortest wall time of a command over runs (before() runs untimed first)."""
    times = []
    for _ in range(runs):
        if before:
            before()
        start = time.perf_counter()
        subprocess.run(command, check=False, capture_output=True)
        times.append(time.perf_counter() - start)
    return min(times)


def commands(data, build, tmp):
    one = tmp / "one"
    one.mkdir()
    shutil.copy(data / "librivox_0880.wav", one)
    run = [sys.executable, "-m", "zub.corpus", "analyse"]
    clean = lambda path: lambda: shutil.rmtree(path, ignore_errors=True)  # noqa: E731
    coder = best([str(build / "src" / "coder" / "zubcoder"), str(one / "librivox_0880.wav"),
                  str(tmp / "c.lf0"), str(tmp / "c.cc"), str(tmp / "c.fv")])
    single = best(run + [str(one), str(tmp / "one_out"), "--quiet"], clean(tmp / "one_out"))
    rerun = best(run + [str(one), str(tmp / "one_out"), "--quiet"])
    print(f"one file (2.99 s of speech): the corpus command {single:.2f} s, zubcoder "
          f"{coder:.2f} s ({single - coder:+.2f} s); a rerun with nothing to do {rerun:.2f} s")
    many = tmp / "many"
    for i in range(480):
        f = many / f"{i % 16}" / f"u{i:03d}.wav"
        f.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy(data / "cards_001.wav", f)
    ways = {"--workers 1": ["--workers", "1"], "--workers 2": ["--workers", "2"],
            "--workers 2 --processes": ["--workers", "2", "--processes"]}
    wall = {name: best(run + [str(many), str(tmp / "many_out"), *words, "--quiet"],
                       clean(tmp / "many_out")) for name, words in ways.items()}
    one = wall["--workers 1"]
    print("480 files (1.1 s each), whole command: " + ", ".join(
        f"{name} {t:.2f} s ({one / t:.2f} times as fast)" for name, t in wall.items()))
    # The processing alone, without the interpreter's start or the cluster's: what
    # --workers 1 does (this process) against 2 workers of a started cluster.
    todo = lambda out: [(f, out / f.relative_to(many).with_suffix(""), f.name, None)  # noqa: E731
                        for f in sorted(many.rglob("*.wav"))]
    here = []
    for k in range(3):
        start = time.perf_counter()
        for record in engines.process_here("analyse", todo(tmp / f"here{k}"), {}):
            assert record["status"] == "ok"
        here.append(time.perf_counter() - start)
    client, cluster = engines.connect(None, 2)
    client.wait_for_workers(2)
    list(engines.process(client, "analyse", todo(tmp / "warm2"), {}))
    two = []
    for k in range(3):
        start = time.perf_counter()
        for record in engines.process(client, "analyse", todo(tmp / f"two{k}"), {}):
            assert record["status"] == "ok"
        two.append(time.perf_counter() - start)
    client.close()
    cluster.close()
    print(f"480 files, processing alone: this process {min(here):.2f} s, 2 workers "
          f"{min(two):.2f} s: {min(here) / min(two):.2f} times as fast")


def main():
    data = pathlib.Path(__file__).resolve().parent.parent / "tests" / "data"
    build = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build").resolve()
    tmp = pathlib.Path(tempfile.mkdtemp())
    commands(data, build, tmp)
    files = []
    for i in range(200):
        f = tmp / "in" / f"{i % 10}" / f"u{i:03d}.wav"
        f.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy(data / "cards_001.wav", f)
        files.append(f)


    def process(client, out):
        todo = [(f, out / f.stem, f.name, None) for f in files]
        start = time.perf_counter()
        for record in engines.process(client, "analyse", todo, {}):
            assert record["status"] == "ok"
        return time.perf_counter() - start


    import psutil

    def cpu(processes):
        total = {}
        for p in processes:
            try:
                t = p.cpu_times()
                total[p.pid] = t.user + t.system
            except psutil.Error:
                pass
        return total

    timing = {}
    for workers in (1, 2):
        start = time.perf_counter()
        client, cluster = engines.connect(None, workers)
        client.wait_for_workers(workers)
        started = time.perf_counter() - start
        process(client, tmp / "warm")  # imports and first calls on every worker
        me = psutil.Process()
        procs = [me] + me.children(recursive=True)
        before = cpu(procs)
        # The best of three passes: the machine's other work only ever adds time.
        runs = [process(client, tmp / f"out{workers}_{k}") for k in range(3)]
        timing[workers] = min(runs)
        used = {pid: (t - before.get(pid, 0.0)) / 3 for pid, t in cpu(procs).items()}
        client.close()
        cluster.close()
        mine = used.pop(me.pid, 0.0)
        busy = sorted(used.values(), reverse=True)[:workers]
        print(f"{workers} worker(s): 200 files in {timing[workers]:.2f} s (best of "
              f"{', '.join(f'{r:.2f}' for r in runs)}; cluster start "
              f"{started:.1f} s apart); CPU seconds: workers {', '.join(f'{b:.2f}' for b in busy)}, "
              f"scheduler and client {mine:.2f}")
    print(f"throughput 2 workers against 1: {timing[1] / timing[2]:.2f} x")

    start = time.perf_counter()
    for f in files:
        jobs.analyse_one(str(f), str(tmp / "direct" / f.stem), {})
    direct = time.perf_counter() - start
    print(f"direct calls: {direct:.2f} s; engine cost per file with 1 worker: "
          f"{1000 * (timing[1] - direct) / len(files):.1f} ms")

    # Memory per worker: a 60 s file, then the 200 short ones.
    long = np.concatenate([zub.read_wav(data / n)[0] for n in ["librivox_0880.wav"] * 20])[: 60 * 16000]
    zub.write_wav(tmp / "long.wav", long, 16000)
    client, cluster = engines.connect(None, 2)
    client.wait_for_workers(2)


    def rss():
        import psutil

        return psutil.Process().memory_info().rss / 2**20


    client.run(lambda: None)
    for future in as_completed([client.submit(jobs.analyse_one, str(tmp / "long.wav"),
                                              str(tmp / "long" / f"l{i}"), {}, pure=False)
                                for i in range(2)]):
        future.result()
    after_long = client.run(rss)
    process(client, tmp / "mem")
    after_all = client.run(rss)
    client.close()
    cluster.close()
    for worker in after_long:
        print(f"worker {worker}: {after_long[worker]:.1f} MiB after the 60 s file, "
              f"{after_all[worker]:.1f} MiB after 200 more files")
    shutil.rmtree(tmp)


if __name__ == "__main__":  # the local cluster's worker processes import this file again
    main()
