"""The corpus command on a small tree: the programs' bytes file by file, a manifest of every
input, failures listed, the same through an external cluster, and runs killed part-way (the
command, or one worker) that finish identically when run again."""
import contextlib
import json
import os
import pathlib
import shutil
import signal
import socket
import subprocess
import sys
import time

import pytest

import zub
from required import skip_unless_required

try:
    import distributed  # noqa: F401
except ImportError:
    skip_unless_required("needs Dask distributed (python3-distributed)", module=True)

ENV = dict(os.environ)


def corpus(*args, env=None, timeout=600, **kw):
    return subprocess.run([sys.executable, "-m", "zub.corpus", *map(str, args)],
                          env=env or ENV, capture_output=True, text=True, timeout=timeout, **kw)


@pytest.fixture(scope="module")
def tree(data, tmp_path_factory):
    """30 recordings in a nested tree (16 kHz WAV; 48 kHz FLAC; 22.05 kHz stereo 24-bit WAV,
    made by sox), a corrupt file and an empty one."""
    root = tmp_path_factory.mktemp("corpus") / "in"
    names = ["cards_001.wav", "librivox_0880.wav", "librivox_0930.wav"]
    folders = ["", "a", "a/b", "c/d/e"]
    for i in range(30):
        folder = root / folders[i % len(folders)]
        folder.mkdir(parents=True, exist_ok=True)
        source = data / names[i % 3]
        if i % 5 == 3:
            subprocess.run(["sox", source, "-r", "48000", folder / f"utt{i:02d}.flac"], check=True)
        elif i % 5 == 4:
            subprocess.run(["sox", source, "-r", "22050", "-b", "24", "-c", "2",
                            folder / f"utt{i:02d}.wav"], check=True)
        else:
            shutil.copy(source, folder / f"utt{i:02d}.wav")
    shutil.copy(data / "malformed" / "header_cut_20.wav", root / "a" / "corrupt.wav")
    (root / "c" / "empty.wav").write_bytes(b"")
    return root


def outputs(folder):
    """Every output's bytes; of a description, its members but the writer's name."""
    def content(p):
        if p.suffix != ".json":
            return p.read_bytes()
        d = json.loads(p.read_text())
        d.pop("program")
        return json.dumps(d, sort_keys=True).encode()
    return {str(p.relative_to(folder)): content(p) for p in sorted(folder.rglob("*"))
            if p.is_file() and p.name not in ("manifest.jsonl", "history.jsonl", "run.lock")}


def records(folder, name="manifest.jsonl"):
    """The records of inputs (not the lines by which the history says what a run set out
    to do)."""
    lines = (folder / name).read_text().splitlines()
    return [r for r in map(json.loads, lines) if "run" not in r]


@pytest.fixture(scope="module")
def reference(tree, coder, tmp_path_factory):
    """What zubcoder writes, file by file."""
    out = tmp_path_factory.mktemp("programs")
    for wav in sorted(tree.rglob("utt*.*")):
        stem = out / wav.relative_to(tree).with_suffix("")
        stem.parent.mkdir(parents=True, exist_ok=True)
        subprocess.run([coder, wav, f"{stem}.lf0", f"{stem}.cc", f"{stem}.fv", "--ccord=24"],
                       check=True, capture_output=True)
    return outputs(out)


def check_complete(out, reference):
    assert outputs(out) == reference
    last = {}
    for r in records(out):
        last[r["path"]] = r
    assert len(last) == 32 and len(records(out)) == 32  # one record per input
    assert {p for p, r in last.items() if r["status"] == "failed"} == {"a/corrupt.wav",
                                                                       "c/empty.wav"}
    ok = [r for r in last.values() if r["status"] == "ok"]
    assert all(r["frames"] > 0 and 0 < r["voiced"] < 1 and 60 < r["median_f0"] < 200 for r in ok)
    assert not [p for p in out.rglob("*.tmp*")]


def test_local_cluster(tree, reference, tmp_path):
    out = tmp_path / "out"
    r = corpus("analyse", tree, out, "--workers", 2, "--ccord=24")
    assert r.returncode == 1, r.stderr
    check_complete(out, reference)
    assert "failed: a/corrupt.wav" in r.stderr and "failed: c/empty.wav" in r.stderr
    assert "30 done, 0 skipped, 2 failed" in r.stderr and "times faster than real time" in r.stderr
    # A rerun skips what is complete and retries the failures; the manifest keeps one
    # record per input, the history every record of both runs.
    again = corpus("analyse", tree, out, "--workers", 1, "--ccord=24")
    assert "0 done, 30 skipped, 2 failed" in again.stderr
    check_complete(out, reference)
    assert len(records(out, "history.jsonl")) == 34
    # A malformed option stops before any work.
    bad = corpus("analyse", tree, tmp_path / "bad", "--ccord=24.5")
    assert bad.returncode == 2 and "--ccord" in bad.stderr
    assert not (tmp_path / "bad").exists()
    # A misspelt one is named with the option meant, as the programs name it.
    misspelt = corpus("analyse", tree, tmp_path / "bad", "--f0mx=400")
    assert misspelt.returncode == 2 and "did you mean --f0max?" in misspelt.stderr
    # A program's option of single runs is named as such.
    single = corpus("analyse", tree, tmp_path / "bad", "--indlist=1-3")
    assert single.returncode == 2 and "--indlist is for single runs" in single.stderr
    assert not (tmp_path / "bad").exists()


def test_resynthesis_of_the_streams(tree, decoder, tmp_path):
    streams, wavs = tmp_path / "streams", tmp_path / "wavs"
    assert corpus("analyse", tree, streams, "--workers", 2).returncode == 1
    # Each input at the rate its analysis recorded: 16, 22.05 and 48 kHz here.
    rates = {str(pathlib.PurePath(r["path"]).with_suffix("")): r["fs"]
             for r in records(streams) if r["status"] == "ok"}
    assert sorted(set(rates.values())) == [16000, 22050, 48000]
    r = corpus("synthesise", streams, wavs, "--workers", 2, "--fpitch=1.2")
    assert r.returncode == 0, r.stderr
    for lf0 in sorted(streams.rglob("*.lf0")):
        stem = lf0.with_suffix("")
        rel = str(lf0.relative_to(streams).with_suffix(""))
        want = tmp_path / "want.wav"
        subprocess.run([decoder, lf0, f"{stem}.cc", f"{stem}.fv", want, "--fpitch=1.2",
                        f"--fs={rates[rel]}"], check=True, capture_output=True)
        assert (wavs / lf0.relative_to(streams).with_suffix(".wav")).read_bytes() == want.read_bytes()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@contextlib.contextmanager
def external_cluster(workers, worker_env=None):
    """A scheduler and single-threaded workers started as users start them, on the loopback;
    yields the scheduler's address."""
    port = free_port()
    address = f"tcp://127.0.0.1:{port}"
    procs = [subprocess.Popen(["dask", "scheduler", "--host", "127.0.0.1", "--port", str(port),
                               "--no-dashboard"], env=ENV, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)]
    try:
        for _ in range(workers):
            procs.append(subprocess.Popen(["dask", "worker", address, "--nthreads", "1",
                                           "--no-dashboard"], env=worker_env or ENV,
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        from distributed import Client

        with Client(address, timeout=60) as client:
            client.wait_for_workers(workers, timeout=60)
        yield address
    finally:
        for p in reversed(procs):
            p.terminate()
        for p in procs:
            p.wait(timeout=60)


def test_external_cluster(tree, reference, tmp_path):
    with external_cluster(2) as address:
        out = tmp_path / "out"
        r = corpus("analyse", tree, out, "--scheduler", address, "--ccord=24")
        assert r.returncode == 1, r.stderr
        check_complete(out, reference)


def wait_for_records(out, count, proc):
    deadline = time.time() + 300
    while time.time() < deadline and proc.poll() is None:
        history = out / "history.jsonl"
        if history.exists() and len(history.read_text().splitlines()) > count:  # the run's line first
            return True
        time.sleep(0.05)
    return False


@pytest.mark.parametrize("where", ["--threads", "--processes"])
def test_killed_command_then_rerun(tree, reference, tmp_path, where):
    out = tmp_path / "out"
    proc = subprocess.Popen([sys.executable, "-m", "zub.corpus", "analyse", str(tree), str(out),
                             "--workers", "2", where, "--ccord=24", "--quiet"], env=ENV,
                            start_new_session=True, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    assert wait_for_records(out, 4, proc)
    os.killpg(proc.pid, signal.SIGKILL)  # the command and its local workers, mid-run
    proc.wait()
    killed = records(out, "history.jsonl")  # whole lines only, whatever the moment of the kill
    assert 4 <= len(killed) < 32
    r = corpus("analyse", tree, out, "--workers", 2, "--ccord=24")
    assert r.returncode == 1, r.stderr
    check_complete(out, reference)


@pytest.mark.parametrize("signum,workers", [(signal.SIGTERM, "1"), (signal.SIGINT, "1"),
                                            (signal.SIGTERM, "3"), (signal.SIGINT, "3")])
def test_terminated_command_leaves_whole_sets(tree, reference, tmp_path, signum, workers):
    # In the calling process, alone or on threads: the files in hand are finished or not
    # started, never a new .lf0 beside an old .cc; the manifest is written; the status names
    # the signal.
    out = tmp_path / "out"
    proc = subprocess.Popen([sys.executable, "-m", "zub.corpus", "analyse", str(tree), str(out),
                             "--workers", workers, "--ccord=24", "--quiet"], env=ENV,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    assert wait_for_records(out, 3, proc)
    proc.send_signal(signum)
    _, err = proc.communicate(timeout=600)
    assert proc.returncode == 128 + signum, err
    assert "; Ctrl-C again to stop now" in err and ": finishing " in err
    assert "Interrupted: the manifest holds every file finished so far" in err
    assert not [p for p in out.rglob("*.tmp*")]
    stopped = records(out)
    assert 3 <= len(stopped) < 32
    done = outputs(out)
    stems = {str(pathlib.PurePath(p).with_suffix("")) for p in done}
    for stem in stems:
        parts = [k for k in done if k.startswith(stem + ".")]
        assert len(parts) == 4 and all(done[k] == reference[k] for k in parts
                                       if not k.endswith(".json")), stem
    # Every set finished is in the history and the manifest (a signal between a set's
    # completion and its record once lost it).
    for name in ("history.jsonl", "manifest.jsonl"):
        recorded = {str(pathlib.PurePath(r["path"]).with_suffix(""))
                    for r in records(out, name) if "path" in r and r["status"] == "ok"}
        assert recorded == stems, name
    r = corpus("analyse", tree, out, "--ccord=24")
    assert r.returncode == 1, r.stderr
    check_complete(out, reference)


def test_killed_worker_is_replaced(tree, reference, tmp_path):
    import psutil

    out = tmp_path / "out"
    proc = subprocess.Popen([sys.executable, "-m", "zub.corpus", "analyse", str(tree), str(out),
                             "--workers", "2", "--processes", "--ccord=24", "--quiet"], env=ENV,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    assert wait_for_records(out, 2, proc)
    # Everything the local cluster runs listens on the loopback only.
    family = psutil.Process(proc.pid).children(recursive=True) + [psutil.Process(proc.pid)]
    listening = [c.laddr for p in family for c in p.connections("tcp") if c.status == "LISTEN"]
    assert listening and all(a.ip in ("127.0.0.1", "::1") for a in listening), listening
    workers = worker_processes(proc)
    assert len(workers) == 2
    workers[0].kill()
    _, err = proc.communicate(timeout=600)
    assert proc.returncode == 1, err
    check_complete(out, reference)
    assert len(records(out, "history.jsonl")) == 32  # nothing lost, nothing twice


def worker_processes(proc):
    """The local cluster's worker processes of the command proc."""
    from zub.corpus import engines

    return engines.worker_processes(proc.pid)


def test_stopped_worker_is_timed_out(tree, reference, tmp_path):
    # A worker that stops answering (SIGSTOP) holds its batch beyond the deadline: it is
    # removed and killed, its batch runs elsewhere, and the run ends complete.
    out = tmp_path / "out"
    proc = subprocess.Popen([sys.executable, "-m", "zub.corpus", "analyse", str(tree), str(out),
                             "--workers", "2", "--processes", "--ccord=24", "--quiet",
                             "--timeout", "2"],
                            env=ENV, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    assert wait_for_records(out, 2, proc)
    stopped = worker_processes(proc)[0]
    stopped.suspend()
    _, err = proc.communicate(timeout=300)
    assert proc.returncode == 1, err  # the two broken inputs
    assert not stopped.is_running() or stopped.status() == "zombie"
    check_complete(out, reference)


def test_a_result_held_by_a_stopped_worker_is_made_again(data, tmp_path):
    # A batch's records wait in its worker's memory until fetched: a worker stopped in
    # between held the fetch for ever. Now it is taken for stuck within the timeout, and
    # the batch runs again on another worker.
    import psutil
    from dask.distributed import wait

    from zub.corpus import engines, jobs

    client, cluster = engines.connect(None, 2)
    try:
        client.wait_for_workers(2)
        first = sorted(client.scheduler_info()["workers"])[0]
        batch = [(str(data / "cards_001.wav"), str(tmp_path / "cards"), None)]
        future = client.submit(jobs.process_batch, "analyse", batch, {}, workers=[first],
                               allow_other_workers=True, pure=False)
        wait([future], timeout=60)
        holder = psutil.Process(engines.worker_pid(cluster, first))
        holder.suspend()
        assert engines.result_of(client, cluster, future, 2) is None
        holder.wait(timeout=10)  # killed, stopped as it was
        wait([future], timeout=60)
        records = engines.result_of(client, cluster, future, 60)
        assert [r["status"] for r in records] == ["ok"]
        assert client.who_has([future])[future.key] and first not in client.who_has([future])[future.key]
    finally:
        client.close()
        cluster.close()


def faulty_workers(fault):
    """The environment of a command whose local workers fail as worker_faults.py says."""
    here = str(pathlib.Path(__file__).parent)
    return {**ENV, "ZUB_TEST_WORKER_FAULT": fault,
            "DASK_DISTRIBUTED__WORKER__PRELOAD": json.dumps(["worker_faults"]),
            "PYTHONPATH": os.pathsep.join(filter(None, [ENV.get("PYTHONPATH"), here]))}


def test_a_batch_whose_workers_die_again_and_again_fails(data, tmp_path):
    # A worker dies whenever it takes one input: that batch is recorded as failed after
    # its third lost worker, instead of being retried for ever; the other inputs get done;
    # a rerun without the fault does it.
    corpus_in, out = tmp_path / "in", tmp_path / "out"
    corpus_in.mkdir()
    for name in ("poison.wav", "short0.wav", "short1.wav", "short2.wav"):
        shutil.copy(data / "cards_001.wav", corpus_in / name)
    r = corpus("analyse", corpus_in, out, "--workers", 2, "--processes", "--quiet",
               env=faulty_workers("poison"), timeout=300)
    assert r.returncode == 1, r.stderr
    got = {r["path"]: r for r in records(out)}
    assert got["poison.wav"]["status"] == "failed" and "KilledWorker" in got["poison.wav"]["error"]
    assert {p: r["status"] for p, r in got.items() if p != "poison.wav"} == {
        "short0.wav": "ok", "short1.wav": "ok", "short2.wav": "ok"}
    again = corpus("analyse", corpus_in, out)
    assert again.returncode == 0, again.stderr
    assert {r["path"]: r["status"] for r in records(out)} == {
        "poison.wav": "ok", "short0.wav": "ok", "short1.wav": "ok", "short2.wav": "ok"}


def test_workers_that_die_as_they_start_end_the_run(data, tmp_path):
    # Their nannies would restart them for ever: the run gives up with the reason, exit
    # status 1, and leaves no process behind.
    import psutil

    corpus_in, out = tmp_path / "in", tmp_path / "out"
    corpus_in.mkdir()
    shutil.copy(data / "cards_001.wav", corpus_in / "a.wav")
    proc = subprocess.Popen([sys.executable, "-m", "zub.corpus", "analyse", str(corpus_in),
                             str(out), "--workers", "2", "--processes", "--timeout", "120"],
                            env=faulty_workers("start"), stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, start_new_session=True)
    try:
        _, err = proc.communicate(timeout=300)
    finally:
        left = [p for p in psutil.process_iter() if _in_session(p, proc.pid)]
        named = [(p.pid, _cmdline(p)) for p in left]
        for p in left:
            p.kill()
    assert proc.returncode == 1, err
    assert "worker processes did not start: they died" in err
    assert not left, named
    assert not (out / "manifest.jsonl").exists()


def _cmdline(process):
    try:
        return " ".join(process.cmdline())
    except Exception:  # gone meanwhile
        return "?"


def _in_session(process, sid):
    """Whether process runs in session sid (a zombie, dead but not reaped, does not run)."""
    import psutil

    try:
        return os.getsid(process.pid) == sid and process.status() != psutil.STATUS_ZOMBIE
    except (OSError, psutil.Error):
        return False


def test_zombie_writers_count_as_dead(tmp_path):
    # A killed worker whose parent died too may stay a zombie (in a container nobody reaps
    # it): its temporary files are leftovers all the same.
    from zub.corpus import records

    child = os.fork()
    if child == 0:
        os._exit(0)
    time.sleep(0.2)  # the child has exited and is not reaped: a zombie
    try:
        assert records.running(os.getpid()) and not records.running(child)
        (tmp_path / f"x.cc.tmp{child}_0").write_bytes(b"cut")
        (tmp_path / f"y.cc.tmp{os.getpid()}_0").write_bytes(b"being written")
        records.clear_leftovers(tmp_path, {str(tmp_path / "x.cc"), str(tmp_path / "y.cc")})
        assert sorted(p.name for p in tmp_path.iterdir()) == [f"y.cc.tmp{os.getpid()}_0"]
    finally:
        os.waitpid(child, 0)


def test_tracker_option_reaches_every_file(coder, data, tmp_path):
    """--f0meth passes through to each file's analysis as zubcoder takes it."""
    source = tmp_path / "in"
    source.mkdir()
    for name in ("cards_001", "librivox_0930"):
        shutil.copy(data / f"{name}.wav", source / f"{name}.wav")
    expected = tmp_path / "programs"
    expected.mkdir()
    for wav in sorted(source.iterdir()):
        stem = expected / wav.stem
        subprocess.run([coder, wav, f"{stem}.lf0", f"{stem}.cc", f"{stem}.fv", "--f0meth=1",
                        "--f0acc=1"], check=True, capture_output=True)
    out = tmp_path / "out"
    r = corpus("analyse", source, out, "--workers", 1, "--f0meth=1", "--f0acc=1")
    assert r.returncode == 0, r.stderr
    assert outputs(out) == outputs(expected)
    bad = corpus("analyse", source, tmp_path / "bad", "--f0meth=3")
    assert bad.returncode == 2 and "f0meth" in bad.stderr
    # The records remember the options: a rerun asking for others is refused, not skipped,
    # until --force redoes the outputs.
    assert all(r["given"] == {"f0meth": 1, "f0acc": 1} and r["options"]["f0meth"] == 1
               for r in records(out))
    other = corpus("analyse", source, out, "--workers", 1)
    assert other.returncode == 2
    assert "made with --f0acc=1 --f0meth=1, but this run asks for none" in other.stderr
    forced = corpus("analyse", source, out, "--workers", 1, "--force")
    assert forced.returncode == 0, forced.stderr
    assert records(out)[-1]["given"] == {}
    # Synthesis takes each input's parameters from its description; a contradiction fails
    # the input with both values named.
    wavs = tmp_path / "wavs"
    contradicted = corpus("synthesise", out, wavs, "--workers", 1, "--lframe=100")
    assert contradicted.returncode == 1
    assert "lframe=100 contradicts the analysis, made with lframe=80" in contradicted.stderr
    # --align=1 as zubdecoder takes it: each output as long as its input.
    aligned = corpus("synthesise", out, tmp_path / "aligned", "--workers", 1, "--align=1")
    assert aligned.returncode == 0, aligned.stderr
    for wav in sorted(source.iterdir()):
        assert zub.read_wav(tmp_path / "aligned" / wav.name)[0].size == \
            zub.read_wav(wav)[0].size


def test_small_runs_need_no_cluster(coder, data, tmp_path, monkeypatch):
    """A one-file run and a rerun with nothing to do start no cluster; the spellings of
    both jobs are taken."""
    from zub import corpus as c
    from zub.corpus import engines

    def no_cluster(*_):
        raise AssertionError("a cluster was started")

    monkeypatch.setattr(engines, "connect", no_cluster)
    source = tmp_path / "in"
    source.mkdir()
    shutil.copy(data / "cards_001.wav", source)
    want = tmp_path / "want"
    subprocess.run([coder, source / "cards_001.wav", f"{want}.lf0", f"{want}.cc", f"{want}.fv"],
                   check=True, capture_output=True)
    for job in ("analyze", "analyse"):  # the second finds nothing to do
        assert c.run(job, source, tmp_path / "out", {}, quiet=True) == 0
    for suffix in (".lf0", ".cc", ".fv"):
        assert (tmp_path / "out" / f"cards_001{suffix}").read_bytes() == \
            pathlib.Path(f"{want}{suffix}").read_bytes()
    assert len(records(tmp_path / "out")) == 1 and len(records(tmp_path / "out", "history.jsonl")) == 1
    assert c.run("synthesize", tmp_path / "out", tmp_path / "wav", {}, workers=1, quiet=True) == 0
    assert (tmp_path / "wav" / "cards_001.wav").stat().st_size > 0


@pytest.mark.parametrize("workers,scheduler,processes,mib,where", [
    (None, None, None, 1, "here"),           # small: nothing to start
    (None, None, None, 100, "threads"),      # threads start at once
    (None, None, None, 300, "processes"),    # long runs: isolated workers
    (1, None, None, 300, "here"),
    (2, None, None, 1, "threads"),
    (2, None, True, 1, "processes"),
    (None, None, False, 300, "threads"),
    (None, None, False, 1, "threads"),
    (None, None, True, 1, "processes"),
    (4, "tcp://127.0.0.1:8786", None, 1, "scheduler"),
])
def test_where_the_work_runs(monkeypatch, workers, scheduler, processes, mib, where):
    from zub.corpus import engines, records

    monkeypatch.setattr(records, "input_bytes", lambda job, todo: mib << 20)
    assert engines.placement("analyse", [], workers, scheduler, processes) == where


def test_an_input_beyond_its_deadline_on_threads_ends_the_run(data, tmp_path, monkeypatch,
                                                              capsys):
    """A thread cannot be stopped: an input held beyond its deadline ends the run with an
    error naming it, and the manifest holds what was finished."""
    from zub import corpus as c
    from zub.corpus import engines

    source = tmp_path / "in"
    source.mkdir()
    subprocess.run(["sox", *[data / "librivox_0880.wav"] * 80, source / "long.wav"], check=True)
    shutil.copy(data / "cards_001.wav", source / "short.wav")
    monkeypatch.setattr(engines, "BYTES_PER_SECOND", 1e12)  # deadlines of --timeout alone
    with pytest.raises(c.RunError, match=r"long\.wav has run for \d+ s, beyond its deadline"):
        c.run("analyse", source, tmp_path / "out", {}, workers=2, processes=False,
              quiet=True, timeout=0.2)
    assert [r["path"] for r in records(tmp_path / "out")] == ["short.wav"]


def test_runs_that_would_do_nothing_or_write_astray_are_refused(tree, tmp_path):
    """No input matched is an error that creates nothing; list entries outside the corpus
    are refused; an output folder inside the corpus is not walked."""
    for args, words in [
        (("analyse", tree, tmp_path / "o1", "--glob", "*.mp3"), ["no file in", "'*.mp3'"]),
        (("synthesise", tree, tmp_path / "o2"), ["no streams", str(tree)]),
    ]:
        r = corpus(*args)
        assert r.returncode == 1 and all(w in r.stderr for w in words), r.stderr
    assert not (tmp_path / "o1").exists() and not (tmp_path / "o2").exists()
    for entry in ("../elsewhere.wav", "/etc/passwd", "a/../../x.wav"):
        listfile = tmp_path / "list.txt"
        listfile.write_text(f"utt00.wav\n{entry}\n")
        r = corpus("analyse", tree, tmp_path / "o3", "--list", listfile)
        assert r.returncode == 2 and "line 2" in r.stderr and "does not lie under" in r.stderr
        assert not (tmp_path / "o3").exists()
    # Every file is an input here (--glob '*'), so outputs walked would be taken as inputs;
    # a named pipe among them is no input either (it would wait for a writer).
    inside = tmp_path / "corpus"
    shutil.copytree(tree / "a" / "b", inside)
    count = len(list(inside.iterdir()))
    os.mkfifo(inside / "pipe.wav")
    first = corpus("analyse", inside, inside / "out", "--ccord=24", "--glob", "*")
    again = corpus("analyse", inside, inside / "out", "--ccord=24", "--glob", "*")
    assert first.returncode == 0 and again.returncode == 0, (first.stderr, again.stderr)
    assert f"0 done, {count} skipped, 0 failed" in again.stderr


def test_external_cluster_without_the_package_stops_at_once(tree, tmp_path):
    worker_env = {k: v for k, v in ENV.items() if k != "PYTHONPATH"}
    probe = subprocess.run([sys.executable, "-c", "import zub"], env=worker_env,
                           capture_output=True)
    if probe.returncode == 0:
        skip_unless_required("the package is installed for every interpreter here")
    with external_cluster(1, worker_env) as address:
        r = corpus("analyse", tree, tmp_path / "out", "--scheduler", address)
        assert r.returncode == 1
        assert "cannot import this package" in r.stderr and "zub" in r.stderr, r.stderr
        # One error of the command's (Dask may log its own noise as it closes, on a loaded
        # machine a timed-out future of its connection).
        ours = [line for line in r.stderr.splitlines() if line.startswith("Error:")]
        assert len(ours) == 1 and not (tmp_path / "out").exists(), r.stderr


def test_a_manifest_that_cannot_be_written_is_reported(data, tmp_path, monkeypatch, capsys):
    """A full disk at the manifest's rewrite: one error naming the file and the history
    that holds the run's records, exit status 1, the old manifest kept, no temporary left."""
    import errno

    from zub import corpus as c

    source = tmp_path / "in"
    source.mkdir()
    shutil.copy(data / "cards_001.wav", source)
    out = tmp_path / "out"
    assert c.main(["analyse", str(source), str(out), "--quiet"]) == 0
    before = (out / "manifest.jsonl").read_bytes()

    def full(fd):
        raise OSError(errno.ENOSPC, os.strerror(errno.ENOSPC))

    monkeypatch.setattr(os, "fsync", full)
    assert c.main(["analyse", str(source), str(out), "--quiet", "--force"]) == 1
    err = capsys.readouterr().err
    assert f"Error: could not write {out / 'manifest.jsonl'}: No space left on device" in err
    assert f"the records of this run are in {out / 'history.jsonl'}" in err
    assert (out / "manifest.jsonl").read_bytes() == before
    assert not list(out.glob("*.tmp*"))
    assert len(records(out, "history.jsonl")) == 2
