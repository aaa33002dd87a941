"""Where the work runs: in this process, on threads of it, or on the workers of a Dask
cluster (local or given), with the deadlines, retries and replacements that make every
run end, and the stop a signal asks for."""

from __future__ import annotations

import contextlib
import os
import queue
import signal
import threading
import time

import zub

from . import records
from .errors import RunError
from .jobs import analyse_one, process_batch, synthesise_one
from .records import record_path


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
# After a close of the local cluster that failed: how long no child process may appear
# before the run ends (a worker start under way takes well under this, even under load).
QUIET_SECONDS = 2.0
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


class Terminated(KeyboardInterrupt):
    """SIGTERM or SIGHUP, taken as Ctrl-C is: the file in hand is finished or left, never
    half written; the manifest is written; the status tells the signal (128 + its number)."""

    def __init__(self, signum):
        super().__init__()
        self.signal = signum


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
    _no_restarts(cluster)
    closed = True
    for closing in (client, cluster):
        if closing is None:
            continue
        try:
            closing.close(timeout=seconds)
        except Exception:  # a close that times out or fails: what is left is killed below
            closed = False
    if cluster is None:
        return
    import psutil

    # A killed process takes a moment to end, and so does a worker that died by itself as
    # it started (its command line already gone, so that worker_processes no longer knows
    # it): the run ends after every child but the resource tracker (which ends with it).
    # After a close that failed, a start may still be under way (a worker was seen
    # starting after the command had returned): then the children must stay gone for
    # QUIET_SECONDS. At most `seconds` in all.
    deadline = time.monotonic() + seconds
    quiet = None
    while time.monotonic() < deadline:
        _no_restarts(cluster)
        for child in worker_processes():
            try:
                child.kill()
            except psutil.Error:  # gone meanwhile
                pass
        ending = [c for c in psutil.Process().children(recursive=True)
                  if not _resource_tracker(c)]
        if ending:
            psutil.wait_procs(ending, timeout=max(0.0, min(1.0, deadline - time.monotonic())))
            quiet = None
        elif closed:
            return
        elif quiet is None:
            quiet = time.monotonic()
        elif time.monotonic() - quiet >= QUIET_SECONDS:
            return
        else:
            time.sleep(0.05)


def _no_restarts(cluster):
    """Tells every nanny of cluster that its close is coming, so that it restarts no worker.
    A nanny restarts a worker that dies, even while its cluster closes and after a close
    that timed out; one still starting (its worker dying as it starts, again and again) is
    not yet among the cluster's workers, only among the nannies it made; and one whose
    start ends is marked running again."""
    if cluster is None:
        return
    from distributed.core import Status

    told = (Status.closing_gracefully, Status.closing, Status.closed)
    for nanny in _members(getattr(cluster, "workers", {}).values()) + _members(
            getattr(cluster, "_created", ())):
        try:
            if nanny.status not in told:
                nanny.close_gracefully()
        except Exception:  # not a nanny, or gone: the kills still hold
            pass


def _members(collection):
    """A list of collection, which the cluster's own thread may change meanwhile."""
    for _ in range(100):
        try:
            return list(collection)
        except RuntimeError:  # changed size while listed: list it again
            pass
    return []


def _resource_tracker(process):
    """Whether process is multiprocessing's resource tracker, which ends when this one
    does (its pipe closed)."""
    import psutil

    try:
        return "resource_tracker" in " ".join(process.cmdline())
    except psutil.Error:  # gone meanwhile
        return False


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
        size = records.input_bytes(job, todo)
    if workers is None and processes is None and size < IN_PROCESS_BYTES:
        return "here"
    if processes is None and size >= THREADS_BYTES:
        return "processes"
    return "threads"
