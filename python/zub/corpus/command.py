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
through unchanged. As in the programs, a recording of more than a minute at its own rate is
analysed as its samples come, and described streams of more than a minute with a voicing
stream are synthesised frame by frame, in memory that does not grow with their length but
for 16 bytes a frame (130 MB for two hours at 48 kHz, Python included); ``--maxdur`` bounds
only what is held whole.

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
import json
import os
import pathlib
import signal
import sys
import threading
import time

from . import engines
from .engines import (CLOSE_SECONDS, TIMEOUT, Stop, placement, process, process_here,
                      process_threads, shutdown)
from .errors import RunError, UsageError
from .records import (AUDIO_SUFFIXES, HISTORY, LOCK, MANIFEST, WRITES, append, check_outputs,
                      claim, clear_leftovers, complete, find_inputs, input_sizes, locked,
                      output_stem, read_state, record_path, write_manifest)
from .words import JOBS, _words, check_options, program_options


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


def speed(audio, elapsed):
    """The run's speed against real time, in words."""
    if audio <= 0 or elapsed <= 0:
        return ""
    if audio >= elapsed:
        return f", {audio / elapsed:.1f} times faster than real time"
    return f", {elapsed / audio:.1f} times slower than real time"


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
            client, cluster = engines.connect(scheduler, workers or os.cpu_count() or 1, timeout)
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
        options = program_options(rest, "analysis" if args.job == "analyse" else "synthesis")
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
