"""Analyse or resynthesise a whole corpus on every core, or on a Dask cluster.

    python3 -m zub.corpus analyse IN_DIR OUT_DIR [options] [--name=value ...]
    python3 -m zub.corpus synthesise STREAM_DIR OUT_DIR [options] [--name=value ...]

(``analyze`` and ``synthesize`` are taken too.)

``analyse`` walks IN_DIR for audio files (WAV, FLAC, AIFF, Ogg; ``--glob`` to choose others,
``--list`` for a file of paths) and writes, mirroring the tree, ``OUT_DIR/a/b/x.lf0``,
``x.cc`` and ``x.fv`` for ``IN_DIR/a/b/x.wav``: the bytes ``zubcoder`` writes, at each file's
own rate unless ``--fs=N`` resamples. ``synthesise`` walks STREAM_DIR for
``x.lf0`` with its ``x.cc`` (and ``x.fv`` when there is one) and writes ``OUT_DIR/.../x.wav``,
the bytes ``zubdecoder`` writes, at the rate the analysis of STREAM_DIR recorded for each
input (``--fs=N`` for all; 16 kHz when there is no record). Option words ``--name=value`` are the programs' own and go
through unchanged.

Where the work runs: a small run (inputs of less than 16 MiB in all, or ``--workers 1``)
in this process, one input after another; a larger one, or one given ``--workers N``
(N >= 2), on N workers (default: one per core). Below 256 MiB of input they are threads
of this process (``--threads``), which start at once: the analyses release the
interpreter's lock. From 256 MiB, or with ``--processes``, they are the worker processes
of a local Dask cluster, started and stopped here and listening on the loopback only,
without a dashboard: a crash, a hang or runaway memory then costs one worker's batch, not
the run. ``--scheduler tcp://HOST:PORT`` sends the tasks to a running cluster, whose workers
must import this same version of the package (checked first: the run stops at once if
not). Nothing is started when nothing is left to do.

A run writes only what is its own. Before any work it refuses (exit status 1, naming the
files) an output that would land on one of its inputs or on a file no run of this command
into OUT_DIR made (a synthesis into the folder of the recordings, say), and two inputs that
would share their outputs (``x.wav`` beside ``x.flac``). ``OUT_DIR/run.lock`` holds the
folder for one run at a time: a second is refused, the first named. Every output is written
under a temporary name and renamed when complete; a rerun skips the inputs recorded as done
whose outputs all exist (``--force`` redoes them), retries the failed ones, and clears the
temporaries a killed run left beside its outputs (no other file of that form).
``OUT_DIR/manifest.jsonl`` holds one JSON record per input (path, duration, analysis rate,
frames, voiced share, median f0, seconds spent, status, error or warning, options),
rewritten whole at the end of every run; ``OUT_DIR/history.jsonl`` gets, first, a line
naming the inputs the run sets out to do, then every record as it arrives, run after run,
so that a run killed outright loses nothing. A record that cannot be added (a full disk) is
taken back whole and stops the run, with the count of the records kept. Exit status: 0 when every input succeeded; 1 when any failed
(listed at the end) or the run could not start (no input matched, a cluster that cannot be
reached or cannot import the package, a manifest that cannot be written, no worker taking a
task for ``--timeout`` seconds, a local cluster whose workers do not start); 2 for a
malformed command line; 128 + the signal's number after Ctrl-C (130), SIGTERM (143) or
SIGHUP (129). The first such signal says which inputs are being finished, and the run
ends once they are, every one recorded; a second stops at once.

A run always ends. A local cluster whose worker processes die as they start (more than
twice each) or have not all joined within two minutes (or ``--timeout``, when longer) is
given up, with the reason. On worker processes, a batch of inputs whose worker dies is run again at
most twice, then its inputs are recorded as failed; a batch that runs beyond ``--timeout``
seconds (300 by default) plus one for each 16 kB of its inputs counts as such a death, its
worker removed and, on a local cluster, killed and replaced, as does a worker that holds a
finished batch's records for ``--timeout`` seconds without handing them over. On threads,
an input beyond that deadline ends the run (exit status 1), since a thread cannot be
stopped.
"""

from __future__ import annotations

import argparse
import contextlib
import difflib
import fnmatch
import json
import os
import pathlib
import re
import queue
import signal
import socket
import sys
import threading
import time
import warnings

import numpy as np

import zub

# The programs' options that a corpus run passes on, from the library's option table:
# name -> kind ("int" or "real"). Batches and timing are the programs' own business.
_NOT_FOR_CORPUS = {"indlist", "cctimeit", "f0load"}
ANALYSIS_OPTIONS = {r["name"]: r["kind"] for r in zub.option_table("analysis")
                    if r["name"] not in _NOT_FOR_CORPUS}
SYNTHESIS_OPTIONS = {r["name"]: r["kind"] for r in zub.option_table("synthesis")
                     if r["name"] not in _NOT_FOR_CORPUS}
# What the analysis walks for by default: the audio files libsndfile reads, any case.
# Options are checked up front at this rate when each file keeps its own: the widest limits.
_MOST_PERMISSIVE_RATE = zub.MAX_RATE
# The rate of streams without a description, as zubdecoder takes them without --fs.
_UNDESCRIBED_RATE = int(next(r["default"] for r in zub.option_table("synthesis")
                             if r["name"] == "fs"))
AUDIO_SUFFIXES = {".wav", ".flac", ".aif", ".aiff", ".aifc", ".ogg", ".oga"}
OUTPUTS = {"analyse": (".lf0", ".cc", ".fv"), "synthesise": (".wav",)}
# Every file a job writes for an input, and what a synthesis reads of one.
WRITES = {"analyse": (".lf0", ".cc", ".fv", ".json"), "synthesise": (".wav",)}
READS = (".lf0", ".cc", ".fv", ".json")
JOBS = {"analyse": "analyse", "analyze": "analyse", "synthesise": "synthesise",
        "synthesize": "synthesise"}
MANIFEST, HISTORY, LOCK = "manifest.jsonl", "history.jsonl", "run.lock"
# Below this many bytes of input in all (about 8 minutes of 16 kHz 16-bit audio, some
# seconds of work) a run takes less time in this process than a local cluster takes to
# start (5 to 15 s).
IN_PROCESS_BYTES = 16 << 20
# Below this many bytes (about 2.3 hours of 16 kHz 16-bit audio, a minute and a half of
# one core's work) a run goes to threads of this process: worker processes would cost more
# to start (about 0.75 CPU seconds each to import Dask, numpy and the package, more than a
# third of the work of 480 short files on 2 cores) than their isolation is worth for work
# this short. A larger run goes to worker processes, where a crash, a hang or runaway
# memory costs only one worker's batch.
THREADS_BYTES = 256 << 20
# A writer's temporary name: the final name, ".tmp", the writing process's id, "_", a count.
TEMPORARY = re.compile(r"\.tmp(\d+)_\d+$")


class UsageError(Exception):
    """A malformed command line: exit status 2."""


class RunError(Exception):
    """A run that cannot start or cannot record its results: exit status 1."""


def program_options(words, known):
    """--name=value words (names without regard to case, values whole) into keywords."""
    options = {}
    for word in words:
        m = re.fullmatch(r"--([A-Za-z0-9]+)=(.+)", word)
        if not m:
            raise UsageError(f"'{word}' is not an option: options take the form --name=value")
        name, text = m.group(1).lower(), m.group(2)
        if name not in known:
            near = difflib.get_close_matches(name, known, n=1)
            hint = f" (did you mean --{near[0]}?)" if near else ""
            raise UsageError(f"unknown option '--{m.group(1)}'{hint}")
        if name in options:
            raise UsageError(f"option --{name} is given more than once")
        try:
            if known[name] == "int":
                if not re.fullmatch(r"[+-]?\d+", text):
                    raise ValueError
                options[name] = int(text)
            else:
                if not re.fullmatch(r"[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?", text):
                    raise ValueError
                options[name] = float(text)
        except ValueError:
            what = "a whole number" if known[name] == "int" else "a number"
            raise UsageError(f"the value '{text}' of --{name} is not {what}") from None
    return options


# --- The work of one input, run on a worker -----------------------------------------------------


def analyse_one(source, stem, options):
    """Analyse one file into stem.lf0/.cc/.fv and their description stem.json; a record for
    the manifest, never raises."""
    start = time.perf_counter()
    record = {"path": str(source), "status": "ok", "error": None, "given": dict(options)}
    try:
        options = dict(options)
        rate, channel = options.pop("fs", 0), options.pop("channel", 0)
        limit = {"maxdur": options.pop("maxdur")} if "maxdur" in options else {}
        with warnings.catch_warnings(record=True) as said:
            warnings.simplefilter("always", zub.ZubWarning)
            x, own = zub.read_audio(source, channel=channel, **limit)
        if said:  # a file cut short: analysed, and the record says so
            record["warning"] = str(said[0].message)
        duration = x.size / own
        fs = rate or own
        if fs != own:
            x = zub.resample(x, own, fs)
        with warnings.catch_warnings():  # the options were checked, and warned of, up front
            warnings.simplefilter("ignore")
            a = zub.analyze(x, fs, **options)
        pathlib.Path(stem).parent.mkdir(parents=True, exist_ok=True)
        a = a._replace(options={**a.options, "channel": channel})
        zub.save(a, stem, input=source, input_fs=own, duration=duration)
        voiced = a.f0 > 0
        record["options"] = dict(lframe=a.lframe, ccord=a.ccord, alpha=a.alpha,
                                 htsscale=a.htsscale, **a.options)
        record.update(duration=duration, fs=fs, frames=int(a.f0.size),
                      voiced=float(voiced.mean()),
                      median_f0=float(np.median(a.f0[voiced])) if voiced.any() else None)
    except Exception as error:  # a bad file is a failed record, never a stopped run
        record.update(status="failed", error=f"{type(error).__name__}: {error}")
    record["seconds"] = round(time.perf_counter() - start, 4)
    return record


def synthesis_keywords(options):
    """(keywords of zub.synthesize, wavnorm, wavfloat) for the synthesis program's options:
    the two that go to the writer taken out, --align as the package's aligned=."""
    options = dict(options)
    wavnorm, wavfloat = options.pop("wavnorm", 0), options.pop("wavfloat", 0)
    if "align" in options:
        options["aligned"] = bool(options.pop("align"))
    return options, wavnorm, wavfloat


def synthesise_one(source, stem, options):
    """Synthesise source (stem of .lf0/.cc/.fv) into stem.wav; a record, never raises."""
    start = time.perf_counter()
    record = {"path": str(source) + ".lf0", "status": "ok", "error": None}
    try:
        lf0 = zub.read_stream(str(source) + ".lf0")
        cc = zub.read_stream(str(source) + ".cc")
        per = cc.size // lf0.size
        if per == 0 or per * lf0.size != cc.size:
            raise ValueError(f"{source}.lf0 and {source}.cc have incompatible dimensions")
        fv = None
        if os.path.exists(str(source) + ".fv"):
            fv = zub.read_stream(str(source) + ".fv")
            if fv.size < lf0.size:  # as the program: synthesis without the voicing stream
                fv = None
                record["warning"] = f"{source}.fv is shorter than {source}.lf0; not used"
        options, wavnorm, wavfloat = synthesis_keywords(options)
        described = os.path.exists(zub.description_path(source))
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            if described:
                # The streams' own rate, frame shift, warping and scaling; an option given
                # that contradicts them fails the input with both values named.
                a = zub.load(source)
                fs = a.fs
                if options.get("fs") == fs:
                    del options["fs"]
                y = zub.synthesize(a, **options)
            else:
                fs = options.pop("fs", _UNDESCRIBED_RATE)
                y = zub.synthesize(lf0=lf0, cc=cc.reshape(lf0.size, per), fv=fv, fs=fs, **options)
        pathlib.Path(stem).parent.mkdir(parents=True, exist_ok=True)
        with warnings.catch_warnings(record=True) as said:  # clipping: written, and noted
            warnings.simplefilter("always", zub.ZubWarning)
            zub.write_wav(str(stem) + ".wav", y, fs, wavnorm=wavnorm, wavfloat=wavfloat)
        if said:
            record["warning"] = str(said[0].message)
        voiced = lf0 > zub.LOGF0_UNVOICED
        record.update(duration=y.size / fs, frames=int(lf0.size),
                      voiced=float(voiced.mean()),
                      median_f0=float(np.exp(np.median(lf0[voiced]))) if voiced.any() else None)
    except Exception as error:
        record.update(status="failed", error=f"{type(error).__name__}: {error}")
    record["seconds"] = round(time.perf_counter() - start, 4)
    return record


def process_batch(job, items, options):
    """Several inputs in one task, [(source, stem, rate), ...] in order: their records. A
    rate (not None) is the --fs of that input alone. Runs on a worker."""
    _tune_allocator()
    work = analyse_one if job == "analyse" else synthesise_one
    return [work(src, stem, options if rate is None else {**options, "fs": rate})
            for src, stem, rate in items]


# A batch running longer than this, plus a second for each BYTES_PER_SECOND of its inputs
# (16-bit audio at 8 kHz: every rate and format the tool reads holds at least as many
# bytes per second of audio, and the analysis runs far faster than real time), is taken
# for a worker that stopped answering; --timeout sets the first part.
TIMEOUT = 300.0
BYTES_PER_SECOND = 16000
# A batch lost with its worker more than this many times is not run again: its inputs
# are recorded as failed (the scheduler's allowed-failures).
ALLOWED_FAILURES = 2
# The longest a client or a local cluster takes to close before what is left is killed.
CLOSE_SECONDS = 20
# The longest wait for a local cluster's workers to start (or --timeout, when longer): a
# few seconds each, more on a loaded machine.
START_SECONDS = 120


def deadline(batch, timeout):
    """Seconds a batch of (source, ...) may run before its worker counts as stuck."""
    size = 0
    for item in batch:
        try:
            size += os.path.getsize(item[0])
        except OSError:
            pass
    return timeout + size / BYTES_PER_SECOND


async def _drop_worker(dask_scheduler, address):
    """On the scheduler: forget a worker that stopped answering; its tasks go elsewhere
    (each such loss counts towards allowed-failures)."""
    await dask_scheduler.remove_worker(address=address, stimulus_id="zub-corpus-timeout")
    return address


def process(client, job, todo, options, timeout=TIMEOUT, cluster=None, stop=None):
    """Submits every (source, stem, relative path, rate) of todo and yields the records as they
    arrive. Inputs go to the workers in batches, so that the engine's cost per task (a few
    milliseconds of the scheduler's time) stays small against the batch's work; a batch
    lost with its worker is redone whole, each output being written atomically.

    The run always ends: a batch whose worker dies is run again at most ALLOWED_FAILURES
    times (a local cluster's own setting; an external scheduler applies its own), then its
    inputs are recorded as failed; a batch running beyond its deadline (see deadline) has
    its worker removed from the cluster (and, on a local cluster, killed), which counts as
    such a death; and when no worker takes a task for timeout seconds the run stops. A stop
    requested (see Stop) cancels the batches not finished."""
    from dask.distributed import wait

    workers = max(1, sum(client.nthreads().values()))
    # Four batches per worker, of at most 64 inputs: each task costs the scheduler and the
    # client about 5 ms of CPU, taken from the workers when they share the machine's cores
    # (on 2 cores, batches of 3 gave 1.5 times the throughput of one worker, batches of 25
    # 1.87 times); four per worker still balance the load at the end of the run.
    size = max(1, min(64, len(todo) // (4 * workers)))
    batches = [todo[i:i + size] for i in range(0, len(todo), size)]
    futures = {client.submit(process_batch, job,
                             [(str(src), str(stem), rate) for src, stem, _, rate in b],
                             options, pure=False, key=f"{job}-{i}"): b
               for i, b in enumerate(batches)}
    limits = {future.key: deadline(b, timeout) for future, b in futures.items()}
    started = {}  # key -> (worker, when it was first seen running there)
    idle_since = time.monotonic()
    pending = set(futures)
    if stop is not None:  # batches on worker processes are not finished but left
        stop.leaving = "the batches not finished are left for the next run"
    while pending:
        if stop is not None and stop.signal:
            for future in pending:
                future.cancel()
            return
        try:
            finished, pending = wait(pending, timeout=1.0, return_when="FIRST_COMPLETED")
        except TimeoutError:  # nothing finished within the second: look at the workers
            finished = set()
        for future in finished:
            batch = futures[future]
            try:
                got = result_of(client, cluster, future, timeout)
            except Exception as error:  # the task was lost: its workers died again and again
                got = [{"path": str(src), "status": "failed",
                        "error": f"{type(error).__name__}: {error}", "seconds": None}
                       for src, _, _, _ in batch]
            if got is None:  # its result was lost with a worker: the batch runs again
                pending.add(future)
                continue
            del futures[future]
            started.pop(future.key, None)
            future.release()
            for record, (_, _, rel, _) in zip(got, batch):
                record["path"] = record_path(job, rel)
                yield record
        if not pending:
            break
        now = time.monotonic()
        running = {key: worker for worker, keys in client.processing().items() for key in keys}
        if running or finished:
            idle_since = now
        elif now - idle_since > timeout:
            for future in pending:
                future.cancel()
            raise RunError(f"no worker of the cluster took a task for {timeout:g} s; the "
                           f"manifest holds every file finished so far")
        for key, worker in running.items():
            if started.get(key, (None,))[0] != worker:
                started[key] = (worker, now)
        for key, (worker, when) in list(started.items()):
            if now - when > limits[key]:
                started.pop(key)
                stuck(client, cluster, worker)


def worker_pid(cluster, address):
    """The process id of the worker at address on a local cluster (its nanny knows it; the
    scheduler does not), or None."""
    for nanny in list(getattr(cluster, "workers", {}).values()):
        if getattr(nanny, "worker_address", None) == address:
            return getattr(getattr(getattr(nanny, "process", None), "process", None), "pid", None)
    return None


def result_of(client, cluster, future, timeout):
    """The records of a finished batch, or None when they cannot be had: a result waits in
    the memory of the worker that made it until it is fetched, and a worker that stops
    answering between the two would hold the fetch for ever. After timeout seconds such a
    worker is taken for stuck (see stuck); the scheduler then runs the batch again. Raises
    what the task raised."""
    try:
        return future.result(timeout=timeout)
    except TimeoutError:
        for worker in client.who_has([future]).get(future.key, ()):
            stuck(client, cluster, worker)
        return None


def stuck(client, cluster, worker):
    """A worker whose batch ran beyond its deadline: removed from the scheduler, so that its
    tasks go to the others, and on a local cluster its process killed (a stopped process
    would not end otherwise; the nanny starts a fresh one)."""
    pid = worker_pid(cluster, worker)
    try:
        client.run_on_scheduler(_drop_worker, address=worker)
    except Exception:  # already gone
        pass
    if cluster is not None and pid:
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass


def process_threads(job, todo, options, workers, timeout=TIMEOUT, stop=None):
    """The same as process, on workers threads of this process, one input at a time each:
    the analyses and syntheses release the interpreter's lock, so the threads share the
    cores with nothing to start. A stop requested (see Stop) ends the taking of inputs; the
    inputs in hand are finished and yielded first (after a second Ctrl-C, which raises
    KeyboardInterrupt, they are left). A thread cannot be stopped from outside, so an input
    that runs beyond its deadline (see deadline) ends the run (the thread dies with the
    process); --processes isolates each worker instead."""
    stop = stop or Stop()
    work = analyse_one if job == "analyse" else synthesise_one
    inputs = queue.SimpleQueue()
    for item in todo:
        inputs.put(item)
    results = queue.SimpleQueue()
    in_hand = {}  # thread id -> (item, when it was taken, its deadline in seconds)
    ended = threading.Event()  # the run ends otherwise (its records cannot be kept, say)

    def worker():
        while not stop.signal and not ended.is_set():
            try:
                item = inputs.get_nowait()
            except queue.Empty:
                return
            src, stem, rel, rate = item
            me = threading.get_ident()
            in_hand[me] = (item, time.monotonic(), deadline([item], timeout))
            stop.working(str(rel), me)
            try:
                record = work(str(src), str(stem), options if rate is None else
                              {**options, "fs": rate})
            except BaseException as error:  # work records its own failures; never lose one
                record = {"path": str(src), "status": "failed",
                          "error": f"{type(error).__name__}: {error}", "seconds": None}
            results.put((record, rel))
            stop.done(me)
            del in_hand[me]

    # Daemon threads: a thread held beyond its deadline does not keep the process alive.
    threads = [threading.Thread(target=worker, name=f"zub-corpus-{i}", daemon=True)
               for i in range(max(1, min(workers, len(todo))))]
    for thread in threads:
        thread.start()
    leave = False  # threads not to wait for: one beyond its deadline, or a second Ctrl-C
    try:
        while True:
            try:
                record, rel = results.get(timeout=1.0)
            except queue.Empty:
                if not any(t.is_alive() for t in threads) and results.empty():
                    break
                now = time.monotonic()
                for item, when, limit in list(in_hand.values()):
                    if now - when > limit:
                        raise RunError(
                            f"{item[2]} has run for {now - when:.0f} s, beyond its deadline, "
                            f"in a thread of this process that cannot be stopped; the "
                            f"manifest holds every file finished so far (--processes runs "
                            f"each worker in a process of its own, replaced when stuck)")
                continue
            record["path"] = record_path(job, rel)
            yield record
    except (RunError, KeyboardInterrupt):
        leave = True
        raise
    finally:
        # Whatever else ends the run (its records that cannot be kept, say), the inputs in
        # hand are finished before the process may exit: a daemon thread cut off at exit
        # could leave a set half renamed.
        ended.set()
        if not leave:
            for thread in threads:
                thread.join()


def process_here(job, todo, options, stop=None):
    """The same as process, one input after another in this process, until a stop is
    requested (see Stop)."""
    stop = stop or Stop()
    work = analyse_one if job == "analyse" else synthesise_one
    for src, stem, rel, rate in todo:
        if stop.signal:
            return
        stop.working(str(rel))
        record = work(str(src), str(stem), options if rate is None else {**options, "fs": rate})
        stop.done()
        record["path"] = record_path(job, rel)
        yield record


class Stop:
    """A stop asked for by a signal (SIGINT, SIGTERM, SIGHUP): the first one says what is
    being finished and lets the engines end after the inputs in hand, so that every set
    written is recorded; a second one raises KeyboardInterrupt and stops at once."""

    def __init__(self):
        self.signal = 0  # the signal that asked
        self.in_hand = {}  # who -> what it works on
        self.leaving = None  # what a stop leaves undone, for engines that do not finish

    def working(self, what, who=None):
        self.in_hand[who] = what

    def done(self, who=None):
        self.in_hand.pop(who, None)

    def request(self, signum, frame=None):
        if self.signal:
            raise Terminated(signum)
        self.signal = signum
        if self.leaving:
            what = f"stopping: {self.leaving}"
        elif self.in_hand:
            what = f"finishing {', '.join(sorted(self.in_hand.values()))}"
        else:
            what = "stopping"
        name = "Ctrl-C" if signum == signal.SIGINT else signal.Signals(signum).name
        # os.write, not print: the handler may run while the main thread is printing.
        os.write(2, f"\n{name}: {what}; Ctrl-C again to stop now\n".encode())

    @contextlib.contextmanager
    def handling(self):
        """The signals go to request while the block runs (in the main thread only); a
        signal the caller ignores stays ignored."""
        if threading.current_thread() is not threading.main_thread():
            yield self
            return
        before = {}
        for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            if signal.getsignal(signum) != signal.SIG_IGN:
                before[signum] = signal.signal(signum, self.request)
        try:
            yield self
        finally:
            for signum, handler in before.items():
                signal.signal(signum, handler)


def record_path(job, rel):
    """The path a record names: the input relative to the corpus folder."""
    return str(rel) + (".lf0" if job == "synthesise" else "")


# --- The run --------------------------------------------------------------------------------------


def find_inputs(job, root, pattern, listfile, leave_out=None):
    """Inputs as paths relative to root, sorted: audio files (or pattern) for analyse, stems
    with an .lf0 for synthesise. The folder leave_out (the outputs, when they lie inside
    the corpus) is not walked: outputs never become inputs."""
    if listfile:
        try:
            lines = pathlib.Path(listfile).read_text().splitlines()
        except (OSError, UnicodeDecodeError) as error:
            raise UsageError(f"cannot read the list {listfile}: {error}") from None
        found = []
        for number, line in enumerate((l.strip() for l in lines), 1):
            if line:
                p = pathlib.Path(line)
                p = p.relative_to(root) if p.is_absolute() and root in p.parents else p
                # An entry outside the corpus would put its outputs outside OUT_DIR.
                if p.is_absolute() or ".." in p.parts:
                    raise UsageError(f"line {number} of {listfile}, '{line}', does not lie "
                                     f"under {root}: list paths inside the corpus folder")
                found.append(p.with_suffix("") if job == "synthesise" else p)
        return sorted(set(found))
    def wanted(rel, name):
        if pattern is None and job == "analyse":
            return pathlib.PurePath(name).suffix.lower() in AUDIO_SUFFIXES
        p = pattern or "*.lf0"
        return fnmatch.fnmatch(str(rel), p) or fnmatch.fnmatch(name, p)

    found = []
    for folder, dirs, files in os.walk(root):
        if leave_out is not None:
            dirs[:] = [d for d in dirs if pathlib.Path(folder, d) != leave_out]
        for name in files:
            rel = pathlib.Path(folder, name).relative_to(root)
            # Regular files only (or links to them): a named pipe would wait for a writer.
            if wanted(rel, name) and os.path.isfile(os.path.join(folder, name)):
                if job == "synthesise":
                    rel = rel.with_suffix("")
                found.append(rel)
    return sorted(set(found))


def complete(job, stem):
    return all(os.path.exists(str(stem) + s) for s in OUTPUTS[job])


def running(pid):
    """Whether process pid runs: it exists and is not a zombie. A killed worker whose parent
    died too stays a zombie until the first process reaps it, which in a container may be
    never; its temporary files are leftovers all the same."""
    try:
        stat = pathlib.Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return False
    state = stat[stat.rfind(")") + 2:][:1]
    return state not in ("Z", "X", "")


def clear_leftovers(out, targets):
    """Temporary files of writers that were killed (processes no longer running) of the
    files in targets: this run's outputs and its manifest. A file of the same form beside
    another name is someone else's, and stays."""
    for folder, _, files in os.walk(out):
        for name in files:
            m = TEMPORARY.search(name)
            if (m and os.path.join(folder, name[:m.start()]) in targets
                    and not running(int(m.group(1)))):
                pathlib.Path(folder, name).unlink(missing_ok=True)


class Progress:
    """A progress bar on a terminal; otherwise a quiet line every 10 % or 30 s. The time
    left is reckoned on the bytes of the inputs still to do, not their count: a long
    recording left to the end is most of the work, not one file of many."""

    def __init__(self, todo, sizes, job, quiet):
        """sizes: the bytes of each input of todo (input_sizes)."""
        self.sizes = {record_path(job, rel): size for (_, _, rel, _), size in zip(todo, sizes)}
        self.total, self.done, self.audio = len(todo), 0, 0.0
        self.bytes, self.bytes_done = sum(self.sizes.values()), 0
        self.start = self.last = time.perf_counter()
        self.bar = None
        self.quiet = quiet
        if not quiet and sys.stderr.isatty():
            from tqdm import tqdm

            self.bar = tqdm(total=self.bytes, unit="B", unit_scale=True, dynamic_ncols=True)

    def step(self, record):
        self.done += 1
        size = self.sizes.get(record["path"], 0)
        self.bytes_done += size
        self.audio += record.get("duration") or 0.0
        now = time.perf_counter()
        if self.bar is not None:
            self.bar.set_postfix_str(f"{self.done}/{self.total} files, "
                                     f"{self.audio / 3600:.3f} h audio")
            self.bar.update(size)
        elif not self.quiet and (now - self.last > 30 or self.done == self.total or
                                 self.done % max(1, self.total // 10) == 0):
            share = self.bytes_done / self.bytes if self.bytes else self.done / self.total
            left = (now - self.start) * (1 - share) / share if share > 0 else float("nan")
            print(f"{self.done}/{self.total} files, {self.audio / 3600:.3f} h audio, "
                  f"{100 * share:.0f} % of the input, about {left:.0f} s left",
                  file=sys.stderr, flush=True)
            self.last = now

    def close(self):
        if self.bar is not None:
            self.bar.close()


# The C library's allocator in worker processes. Dask's nanny starts its workers with
# MALLOC_TRIM_THRESHOLD_=65536, which also fixes the mmap threshold at 128 KiB: every
# analysis then maps, faults in and unmaps its few MiB of workspace afresh, and runs 2.5
# times slower than in a plain process. Allocations up to 64 MiB from the heap, trimmed
# beyond 256 MiB free, restore the plain process's speed; set from inside the worker, so
# that workers of any cluster get them.
_M_TRIM_THRESHOLD, _M_MMAP_THRESHOLD = -1, -3  # mallopt parameters of glibc
_allocator_tuned = False


def _tune_allocator():
    global _allocator_tuned
    if _allocator_tuned:
        return
    _allocator_tuned = True
    try:
        import ctypes

        libc = ctypes.CDLL("libc.so.6")
        libc.mallopt(_M_MMAP_THRESHOLD, 64 << 20)
        libc.mallopt(_M_TRIM_THRESHOLD, 256 << 20)
    except (OSError, AttributeError):  # not glibc: its defaults stand
        pass


LOCAL_CLUSTER_CONFIG = {
    "distributed.scheduler.allowed-failures": ALLOWED_FAILURES,
    # A task goes to a worker only when its thread is free, so that a batch's deadline
    # runs from its start, not from a wait behind another batch.
    "distributed.scheduler.worker-saturation": 1.0,
    "distributed.worker.profile.enabled": False,
    "distributed.admin.tick.interval": "200ms",
    "distributed.admin.system-monitor.interval": "2s",
}


def connect(scheduler, workers, timeout=TIMEOUT):
    """A Dask client: on the running cluster at scheduler, whose workers must import this
    version of the package, or on a local cluster of single-threaded worker processes that
    listen on the loopback only, without a dashboard. Returns (client, cluster or None)."""
    import dask
    from dask.distributed import Client, LocalCluster

    if scheduler:
        try:
            client = Client(scheduler, timeout=30)
        except (OSError, TimeoutError) as error:
            raise RunError(f"cannot reach the scheduler {scheduler}: {error}") from None
        try:
            check_workers(client, scheduler)
        except BaseException:
            shutdown(client, None)
            raise
        return client, None
    # A local cluster shares the machine's cores with its scheduler: its workers' sampling
    # profiler (every 10 ms) and the event loops' ticks would take CPU from the analyses.
    # Its servers (the scheduler's and workers' HTTP ones too, which would otherwise take
    # every interface, the scheduler's on port 8787) listen on the loopback. The scheduler
    # comes first, without workers: a nanny restarts a worker that dies as it starts for
    # ever, and a cluster made with its workers would wait for them as long.
    with dask.config.set(LOCAL_CLUSTER_CONFIG):
        cluster = LocalCluster(n_workers=0, threads_per_worker=1, processes=True,
                               host="127.0.0.1", dashboard_address="127.0.0.1:0",
                               worker_dashboard_address="127.0.0.1:0",
                               scheduler_kwargs={"dashboard": False})
        client = Client(cluster)
        cluster.scale(workers)
    failure = await_workers(client, cluster, workers, max(timeout, START_SECONDS))
    if failure:
        shutdown(client, cluster, CLOSE_SECONDS / 4)  # a failed start holds the close
        raise RunError(f"the local cluster's {workers} worker processes did not start: "
                       f"{failure} (see the messages above)")
    return client, cluster


def await_workers(client, cluster, workers, timeout):
    """Waits until workers workers have joined the local cluster: None, or why they did not.
    A nanny restarts a worker that dies as it starts for ever, so the wait ends when the
    worker processes have died more than ALLOWED_FAILURES times each, and at the latest
    after timeout seconds."""
    deadline, seen = time.monotonic() + timeout, set()
    while True:
        joined = len(client.scheduler_info().get("workers", {}))
        if joined >= workers:
            return None
        alive = {p.pid for p in worker_processes()}
        seen |= alive
        deaths = len(seen - alive)
        if deaths > ALLOWED_FAILURES * workers:
            return f"they died {deaths} times as they started"
        if time.monotonic() > deadline:
            return (f"{joined} of {workers} had joined after {timeout:g} s; they died "
                    f"{deaths} times as they started")
        time.sleep(0.1)


def shutdown(client, cluster, seconds=CLOSE_SECONDS):
    """Closes the client and the local cluster, each within seconds; then kills the worker
    processes the cluster left (one being restarted, one a nanny could not stop), so that
    nothing of the run outlives it."""
    for closing in (client, cluster):
        if closing is None:
            continue
        try:
            closing.close(timeout=seconds)
        except Exception:  # a close that times out or fails: what is left is killed below
            pass
    if cluster is None:
        return
    import psutil

    for child in worker_processes():
        try:
            child.kill()
        except psutil.Error:  # gone meanwhile
            pass


def worker_processes(pid=None):
    """The worker processes of the local cluster that process pid (default: this one)
    runs: its children started through multiprocessing's spawn (not the resource tracker,
    which it also starts)."""
    import psutil

    found = []
    for child in psutil.Process(pid).children(recursive=True):
        try:
            if "spawn_main" in " ".join(child.cmdline()):
                found.append(child)
        except psutil.Error:  # gone meanwhile
            pass
    return found


def bounded(seconds, call, *args):
    """call(*args) on a thread of its own, waited for at most seconds: its result, or what
    it raised; TimeoutError when it is still running (it is left to finish or not)."""
    box = {}

    def target():
        try:
            box["result"] = call(*args)
        except BaseException as error:  # handed to the caller
            box["error"] = error

    thread = threading.Thread(target=target, name="zub-corpus-bounded", daemon=True)
    thread.start()
    thread.join(seconds)
    if thread.is_alive():
        raise TimeoutError(f"no answer within {seconds:g} s")
    if "error" in box:
        raise box["error"]
    return box["result"]


def _package_version():
    """This package's version, as a worker imports it."""
    return zub.__version__


def check_workers(client, scheduler):
    """Stops the run before any task when a worker of the cluster cannot import this
    package, or imports another version of it: every input would fail, one by one."""
    try:
        versions = bounded(CLOSE_SECONDS, client.run, _package_version)
    except TimeoutError:
        raise RunError(f"the workers of {scheduler} did not answer within {CLOSE_SECONDS} s")
    except Exception as error:
        raise RunError(f"the workers of {scheduler} cannot import this package "
                       f"({error}); install zub {zub.__version__} "
                       f"where they run") from None
    if not versions:
        raise RunError(f"the cluster at {scheduler} has no workers")
    other = sorted({str(v) for v in versions.values() if v != zub.__version__})
    if other:
        raise RunError(f"the workers of {scheduler} import zub {', '.join(other)}, this "
                       f"command {zub.__version__}: install the same version where they run")


def _words(options):
    """Options as the command line writes them."""
    return " ".join(f"--{k}={v:g}" if isinstance(v, float) else f"--{k}={v}"
                    for k, v in sorted(options.items()))


def check_options(job, options):
    """The options' values as the package takes them, on a tiny input: a value it refuses is
    a usage error here rather than a failure of every file; its warnings show once."""
    try:
        program = "analysis" if job == "analyse" else "synthesis"
        opts = {name: zub.check_option(name, value, program) for name, value in options.items()}
        if job == "analyse":
            rate = opts.pop("fs", 0)
            opts.pop("channel", None)
            opts.pop("maxdur", None)
            zub.analyze(np.zeros(4000), rate or _MOST_PERMISSIVE_RATE, **opts)
        else:
            opts = synthesis_keywords(opts)[0]
            opts.setdefault("fs", _MOST_PERMISSIVE_RATE)
            zub.synthesize(np.zeros(4), np.zeros((4, 1)) - 8, **opts)
    except (ValueError, TypeError) as error:
        raise UsageError(str(error)) from None


def read_state(out):
    """(state, claimed): the last record of each path, the manifest's then those of the
    history, which holds every record of the runs since (a run killed before rewriting the
    manifest); and the paths every run into out set out to do (see claim), done or not."""
    state, claimed = {}, set()
    for name in (MANIFEST, HISTORY):
        path = out / name
        if not path.exists():
            continue
        for line in path.read_text(errors="replace").splitlines():
            try:
                record = json.loads(line)
                if "run" in record:
                    claimed.update(str(p) for p in record["run"]["inputs"])
                else:
                    state[str(record["path"])] = record
            except (ValueError, KeyError, TypeError, AttributeError):
                continue
    return state, claimed


def claim(history, job, paths):
    """Adds to the history, before any work, the line that says this run makes the outputs
    of paths (record paths): a run killed before their records arrive leaves outputs that
    a later run knows for its own, and redoes."""
    line = {"run": {"job": job, "pid": os.getpid(), "host": socket.gethostname(),
                    "started": time.strftime("%Y-%m-%dT%H:%M:%S%z"), "inputs": paths}}
    append(history, (json.dumps(line) + "\n").encode())


def append(fd, data):
    """Appends data to the file open at fd (O_APPEND) whole or not at all: a write cut short
    (a full disk) is taken back, so that no half line stays. Raises OSError."""
    start = os.lseek(fd, 0, os.SEEK_END)
    written = 0
    try:
        while written < len(data):
            written += os.write(fd, data[written:])
    except OSError:
        if written:
            with contextlib.suppress(OSError):
                os.ftruncate(fd, start)
        raise


@contextlib.contextmanager
def locked(out):
    """Holds out for this run alone (a lock on out/LOCK that the system drops when the
    process ends, however it ends); a second run on out is refused, the holder named."""
    import fcntl

    fd = os.open(out / LOCK, os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o666)
    try:
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            try:
                holder = json.loads(os.read(fd, 65536) or b"{}")
                who = (f"process {holder['pid']} on {holder['host']}, since "
                       f"{holder['started']}: {holder['command']}")
            except (ValueError, KeyError, TypeError, OSError):
                who = "its holder is not recorded"
            raise RunError(f"{out} is in use by another run ({who}); wait for it to end, or "
                           f"choose another output folder") from None
        holder = {"pid": os.getpid(), "host": socket.gethostname(),
                  "started": time.strftime("%Y-%m-%dT%H:%M:%S%z"),
                  "command": " ".join(sys.argv)}
        with contextlib.suppress(OSError):  # who holds it is for messages only
            os.ftruncate(fd, 0)
            os.pwrite(fd, json.dumps(holder).encode(), 0)
        yield
    finally:
        os.close(fd)


def check_outputs(job, source, out, inputs, mine):
    """Before any work: no output of this run may replace one of its inputs, nor a file
    that no run of this command into out made (mine: the record paths whose outputs are
    this command's); two inputs may not share their outputs. Raises RunError naming the
    files."""
    if job == "analyse":
        taken = set(str(source / rel) for rel in inputs)
    else:
        taken = set(f"{source / rel}{suffix}" for rel in inputs for suffix in READS)
    owner = {}
    for rel in inputs:
        stem = str(output_stem(job, out, rel))
        if stem in owner:
            raise RunError(f"{source / owner[stem]} and {source / rel} would both be "
                           f"analysed into {stem}.*: rename one, or leave one out with "
                           f"--glob or --list")
        owner[stem] = rel
        for suffix in WRITES[job]:
            path = stem + suffix
            if path in taken:
                raise RunError(f"the output {path} would replace an input of this run: "
                               f"choose another output folder")
            if record_path(job, rel) not in mine and os.path.lexists(path):
                raise RunError(f"{path} is in the way: no run of this command into {out} made "
                               f"it, and it is left as it is; move it, or choose another "
                               f"output folder")


def output_stem(job, out, rel):
    """The outputs' path without extension, for the input rel."""
    return out / rel.with_suffix("") if job == "analyse" else out / rel


def write_manifest(out, state):
    """One record per input, sorted by path, written under a temporary name and renamed
    over the manifest once complete."""
    text = "".join(json.dumps(state[p]) + "\n" for p in sorted(state)).encode()
    temporary = out / f"{MANIFEST}.tmp{os.getpid()}_0"
    try:
        fd = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o666)
        try:
            written = 0
            while written < len(text):
                written += os.write(fd, text[written:])
            os.fsync(fd)
        finally:
            os.close(fd)
        os.replace(temporary, out / MANIFEST)
    except OSError as error:
        temporary.unlink(missing_ok=True)
        raise RunError(f"could not write {out / MANIFEST}: {error.strerror or error}; the "
                       f"records of this run are in {out / HISTORY}") from None


def input_sizes(job, todo):
    """The bytes of each input to do: its audio file, or the streams of a synthesis."""
    sizes = []
    for src, _, _, _ in todo:
        total = 0
        for path in ([src] if job == "analyse" else
                     [f"{src}{suffix}" for suffix in (".lf0", ".cc", ".fv")]):
            try:
                total += os.path.getsize(path)
            except OSError:
                pass
        sizes.append(total)
    return sizes


def input_bytes(job, todo):
    """The bytes of the inputs to do."""
    return sum(input_sizes(job, todo))


def speed(audio, elapsed):
    """The run's speed against real time, in words."""
    if audio <= 0 or elapsed <= 0:
        return ""
    if audio >= elapsed:
        return f", {audio / elapsed:.1f} times faster than real time"
    return f", {elapsed / audio:.1f} times slower than real time"


def placement(job, todo, workers, scheduler, processes, size=None):
    """Where a run's work goes: "scheduler" (a running cluster), "here" (this process, one
    input after another), "threads" (threads of this process) or "processes" (a local
    cluster of worker processes). processes: True or False as asked, None to choose by the
    run's size: its bytes of input (found here when not given)."""
    if scheduler:
        return "scheduler"
    if processes:
        return "processes"
    if workers == 1:
        return "here"
    if size is None:
        size = input_bytes(job, todo)
    if workers is None and processes is None and size < IN_PROCESS_BYTES:
        return "here"
    if processes is None and size >= THREADS_BYTES:
        return "processes"
    return "threads"


def run(job, source, out, options, *, pattern=None, listfile=None, workers=None,
        scheduler=None, force=False, quiet=False, timeout=TIMEOUT, processes=None):
    """Process a corpus; returns the exit status. See the module's help."""
    wall = time.perf_counter()
    job = JOBS[job]
    source, out = pathlib.Path(source).resolve(), pathlib.Path(out).resolve()
    if not source.is_dir():
        raise UsageError(f"{source} is not a folder")
    inputs = find_inputs(job, source, pattern, listfile, leave_out=out)
    if not inputs:
        if listfile:
            what = f"the list {listfile} names no input"
        elif job == "analyse":
            what = (f"no file in {source} matches '{pattern}'" if pattern else
                    f"no audio file ({', '.join(sorted(AUDIO_SUFFIXES))}) in {source}")
        else:
            what = (f"no streams in {source} match '{pattern}'" if pattern else
                    f"no streams (.lf0 with .cc) in {source}: synthesise takes the output "
                    f"folder of an analysis")
        raise RunError(what)
    created = not out.exists()
    try:
        out.mkdir(parents=True, exist_ok=True)
    except OSError as error:
        raise RunError(f"could not create {out}: {error.strerror or error}") from None
    try:
        with locked(out):
            return _run_locked(job, source, out, options, inputs, wall, created,
                               workers=workers, scheduler=scheduler, force=force,
                               quiet=quiet, timeout=timeout, processes=processes)
    finally:
        if created and not (out / MANIFEST).exists():  # stopped before any work: no trace
            with contextlib.suppress(OSError):
                (out / LOCK).unlink()
                if (out / HISTORY).exists() and (out / HISTORY).stat().st_size == 0:
                    (out / HISTORY).unlink()
                out.rmdir()


def _run_locked(job, source, out, options, inputs, wall, created, *, workers, scheduler,
                force, quiet, timeout, processes):
    state, claimed = read_state(out)
    paths = {record_path(job, rel) for rel in inputs}
    # Done means recorded as done and all outputs there: a run killed after a worker wrote
    # a file's outputs but before its record reached the history does that file again.
    recorded = set()
    for path in paths & set(state):
        record = state[path]
        if record.get("status") == "ok":
            recorded.add(path)
            # Outputs made with other options are not this run's to skip.
            given = record.get("given")
            if given is not None and given != options and not force:
                raise UsageError(
                    f"{out} holds outputs of {path} made with "
                    f"{_words(given) or 'no options'}, but this run asks for "
                    f"{_words(options) or 'none'}: --force redoes them, or choose another "
                    f"folder")
    check_outputs(job, source, out, inputs, set(state) | claimed)
    # Streams carry no rate: a synthesis without --fs takes each input's from the records of
    # the analysis that made the streams (STREAM_DIR/manifest.jsonl), 16 kHz without one.
    rates = {}
    if job == "synthesise" and "fs" not in options:
        for path, record in read_state(source)[0].items():
            try:
                rates[str(pathlib.PurePath(path).with_suffix(""))] = int(record["fs"])
            except (ValueError, KeyError, TypeError):
                continue
    todo, skipped = [], 0
    for rel in inputs:
        stem = output_stem(job, out, rel)
        if not force and record_path(job, rel) in recorded and complete(job, stem):
            skipped += 1
        else:
            todo.append((source / rel, stem, rel, rates.get(str(rel))))
    sizes = input_sizes(job, todo)  # a stat of every input: once
    where = placement(job, todo, workers, scheduler, processes, sum(sizes))
    # This run's outputs and manifest: the only files whose leftover temporaries it clears.
    own = {str(output_stem(job, out, rel)) + suffix for rel in inputs
           for suffix in WRITES[job]} | {str(out / MANIFEST)}
    client = cluster = None
    failures, warned, done, audio = [], [], 0, 0.0
    status = 0
    progress = None
    lost = None  # why the history could not be added to
    kept = 0  # records of this run in the history
    stop = Stop()
    try:
        if todo and where in ("processes", "scheduler"):  # a cluster that cannot work
            client, cluster = connect(scheduler, workers or os.cpu_count() or 1, timeout)
        clear_leftovers(out, own)
        history = os.open(out / HISTORY, os.O_WRONLY | os.O_CREAT | os.O_APPEND | os.O_CLOEXEC,
                          0o666)
        try:
            if todo:
                claim(history, job, [record_path(job, rel) for _, _, rel, _ in todo])
        except OSError as error:
            os.close(history)
            raise RunError(f"could not add to {out / HISTORY}: {error.strerror or error}; "
                           f"nothing was done") from None
        progress = Progress(todo, sizes, job, quiet)
        try:
            with stop.handling():
                if where == "here":
                    records = process_here(job, todo, options, stop)
                elif where == "threads":
                    records = process_threads(job, todo, options,
                                              workers or os.cpu_count() or 1, timeout, stop)
                else:
                    records = process(client, job, todo, options, timeout, cluster, stop)
                try:
                    for record in records:
                        try:
                            append(history, (json.dumps(record) + "\n").encode())
                        except OSError as error:  # its outputs, claimed, are done again
                            lost = error
                            break
                        state[record["path"]] = record
                        kept += 1
                        if record["status"] == "ok":
                            done += 1
                            audio += record.get("duration") or 0.0
                            if record.get("warning"):
                                warned.append(record)
                        else:
                            failures.append(record)
                        progress.step(record)
                finally:
                    records.close()  # the inputs in hand are finished first
            if stop.signal > 0:
                status = 128 + stop.signal
        except KeyboardInterrupt as stopped:  # a second signal: at once
            status = 128 + getattr(stopped, "signal", signal.SIGINT)
        finally:
            os.close(history)
            if status:
                print("\nInterrupted: the manifest holds every file finished so far; run again "
                      "to go on.", file=sys.stderr)
            if lost is not None:
                try:
                    write_manifest(out, state)
                    manifest = "the manifest holds them too"
                except RunError as error:
                    manifest = (f"{out / MANIFEST} could not be written either ({error.__cause__ or error}) "
                                f"and is as it was before this run")
                raise RunError(f"could not add to {out / HISTORY}: {lost.strerror or lost}. "
                               f"The run stopped there: the history keeps the records of the "
                               f"{kept} files this run finished before; {manifest}. Run again "
                               f"when there is room: what is not recorded is done again")
            write_manifest(out, state)
    finally:
        if progress is not None:
            progress.close()
        shutdown(client, cluster)
        # A worker killed during this run may have left temporaries of its own.
        if cluster is not None and status == 0:
            clear_leftovers(out, own)
    elapsed = time.perf_counter() - wall
    print(f"{job}: {done} done{f' ({len(warned)} with a warning)' if warned else ''}, "
          f"{skipped} skipped, {len(failures)} failed; "
          f"{audio / 3600:.3f} h of audio in {elapsed:.1f} s{speed(audio, elapsed)}",
          file=sys.stderr)
    for record in warned:
        print(f"warning: {record['path']}: {record['warning']}", file=sys.stderr)
    for record in failures:
        print(f"failed: {record['path']}: {record['error']}", file=sys.stderr)
    if status:
        return status
    return 1 if failures else 0


class Terminated(KeyboardInterrupt):
    """SIGTERM or SIGHUP, taken as Ctrl-C is: the file in hand is finished or left, never
    half written; the manifest is written; the status tells the signal (128 + its number)."""

    def __init__(self, signum):
        super().__init__()
        self.signal = signum


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog="python3 -m zub.corpus", description=__doc__.split("\n\n")[0],
        epilog="Option words --name=value after the folders are the programs' own "
               "(zubcoder for analyse, zubdecoder for synthesise).")
    parser.add_argument("job", choices=tuple(JOBS), metavar="{analyse,synthesise}",
                        help="the job (analyze and synthesize are taken too)")
    parser.add_argument("source", help="the corpus folder (analyse: audio; synthesise: streams)")
    parser.add_argument("out", help="the output folder; the input tree is mirrored there")
    parser.add_argument("--glob", dest="pattern", help="file name pattern, e.g. '*.WAV'")
    parser.add_argument("--list", dest="listfile", help="a file of input paths, one a line")
    parser.add_argument("--workers", type=int,
                        help="1: this process, one input after another; N >= 2: N threads "
                             "or worker processes (default: this process for runs of less "
                             "than 16 MiB of input, else one per core)")
    parser.add_argument("--scheduler", help="a running Dask scheduler, tcp://HOST:PORT")
    how = parser.add_mutually_exclusive_group()
    how.add_argument("--processes", action="store_true", default=None,
                     help="a local Dask cluster of worker processes, each replaced when it "
                          "crashes or hangs (default for runs of 256 MiB of input or more)")
    how.add_argument("--threads", dest="processes", action="store_false",
                     help="threads of this process, with nothing to start (default for "
                          "smaller runs given --workers N, and for runs of 16 to 256 MiB)")
    parser.add_argument("--timeout", type=float, default=TIMEOUT,
                        help="seconds a batch of inputs may run, plus one per 16 kB of them, "
                             "before its worker counts as stuck and is replaced; also the "
                             "longest wait for any worker (default %(default)g)")
    parser.add_argument("--force", action="store_true", help="redo inputs whose outputs exist")
    parser.add_argument("--quiet", action="store_true", help="no progress, only the summary")
    parser.set_defaults(processes=None)
    args, rest = parser.parse_known_args(argv)
    args.job = JOBS[args.job]
    try:
        known = ANALYSIS_OPTIONS if args.job == "analyse" else SYNTHESIS_OPTIONS
        options = program_options(rest, known)
        check_options(args.job, options)
        if args.workers is not None and args.workers < 1:
            raise UsageError("--workers must be at least 1")
        if args.scheduler and args.processes is not None:
            raise UsageError("--processes and --threads choose a local run; a run on "
                             "--scheduler goes to that cluster's workers")
        if not args.timeout > 0:
            raise UsageError("--timeout must be a positive number of seconds")
        return run(args.job, args.source, args.out, options, pattern=args.pattern,
                   listfile=args.listfile, workers=args.workers, scheduler=args.scheduler,
                   force=args.force, quiet=args.quiet, timeout=args.timeout,
                   processes=args.processes)
    except UsageError as error:
        print(f"Error: {error}.", file=sys.stderr)
        return 2
    except RunError as error:
        print(f"Error: {error}.", file=sys.stderr)
        return 1


def console(argv=None):
    """The command: main's exit status as the process's. A cluster that failed to start or
    close can leave Dask's event-loop thread running; the interpreter's finalisation would
    then race it and may crash the process after the run has said what happened (a failure
    reported as a segmentation fault). With such threads left, the process ends at once,
    its output flushed, with main's status, and with it the processes it started (a
    worker still starting, multiprocessing's resource tracker), which the skipped
    finalisation would have ended."""
    status = main(argv)
    if any(t is not threading.main_thread() and t.is_alive() for t in threading.enumerate()):
        sys.stdout.flush()
        sys.stderr.flush()
        try:
            import psutil

            # Until none is left: a nanny's thread may start another worker meanwhile.
            end = time.monotonic() + CLOSE_SECONDS
            while time.monotonic() < end:
                children = psutil.Process().children(recursive=True)
                if not children:
                    break
                for child in children:
                    with contextlib.suppress(psutil.Error):
                        child.kill()
                psutil.wait_procs(children, timeout=1)
        except ImportError:  # no cluster was possible without it: nothing was started
            pass
        os._exit(status)
    return status


if __name__ == "__main__":
    sys.exit(console())
