"""What a corpus run may write: never over its inputs or over files it did not make, never
two inputs into one set, never two runs into one folder at once; its records whole on a
full disk; its own temporaries cleared and no one else's; a description that cannot be
read is a failed input, not one read at 16 kHz or waited on for ever."""
import json
import os
import pathlib
import shutil
import subprocess
import sys
import time

import pytest

from required import skip_unless_required

ENV = dict(os.environ)


def corpus(*args, timeout=300):
    return subprocess.run([sys.executable, "-m", "zub.corpus", *map(str, args)], env=ENV,
                          capture_output=True, text=True, timeout=timeout)


def records(folder, name="manifest.jsonl"):
    return [json.loads(line) for line in (folder / name).read_text().splitlines()]


def snapshot(folder):
    """Every file's bytes but the lock's (which names its last holder)."""
    return {str(p.relative_to(folder)): p.read_bytes() for p in sorted(folder.rglob("*"))
            if p.is_file() and p.name != "run.lock"}


@pytest.fixture
def recordings(data, tmp_path):
    """Two recordings in a tree: a/x.wav (16 kHz) and b/y.flac (made by sox)."""
    root = tmp_path / "corpus"
    (root / "a").mkdir(parents=True)
    (root / "b").mkdir()
    shutil.copy(data / "cards_001.wav", root / "a" / "x.wav")
    subprocess.run(["sox", data / "cards_001.wav", root / "b" / "y.flac"], check=True)
    return root


def test_a_synthesis_into_its_corpus_never_replaces_the_recordings(recordings):
    # Analysed in place, then synthesised in place: a/x.wav would be the resynthesis of
    # itself. The run stops before any work, naming the file; nothing changes.
    assert corpus("analyse", recordings, recordings).returncode == 0
    before = snapshot(recordings)
    r = corpus("synthesise", recordings, recordings)
    assert r.returncode == 1
    assert f"Error: {recordings / 'a' / 'x.wav'} is in the way: no run of this command" in r.stderr
    assert snapshot(recordings) == before
    # Its own outputs it replaces: a second synthesis elsewhere, redone with --force.
    out = recordings.parent / "wav"
    assert corpus("synthesise", recordings, out).returncode == 0
    assert corpus("synthesise", recordings, out, "--force").returncode == 0
    # Someone else's file where an output would go stays, and so does the run.
    (out / "a" / "x.wav").unlink()
    (out / "manifest.jsonl").unlink()
    (out / "history.jsonl").unlink()
    (out / "a" / "x.wav").write_bytes(b"mine")
    r = corpus("synthesise", recordings, out)
    assert r.returncode == 1 and "x.wav is in the way" in r.stderr
    assert (out / "a" / "x.wav").read_bytes() == b"mine"


@pytest.mark.parametrize("names", [("x.wav", "x.flac"), ("y.WAV", "y.wav")])
def test_inputs_that_share_a_stem_are_refused_before_any_work(data, tmp_path, names):
    root = tmp_path / "corpus"
    root.mkdir()
    for name in names:
        subprocess.run(["sox", data / "cards_001.wav", "-t", name.split(".")[1].lower(),
                        root / name], check=True)
    if len(list(root.iterdir())) < 2:
        skip_unless_required("this file system does not tell the names' case apart")
    r = corpus("analyse", root, tmp_path / "out")
    assert r.returncode == 1
    first, second = sorted(names)
    assert (f"{root / first} and {root / second} would both be analysed into "
            f"{tmp_path / 'out' / first.split('.')[0]}.*") in r.stderr, r.stderr
    assert not (tmp_path / "out").exists()


def test_a_second_run_on_one_output_folder_is_refused_naming_the_holder(recordings,
                                                                      tmp_path):
    from zub.corpus import records

    out = tmp_path / "out"
    assert corpus("analyse", recordings, out).returncode == 0
    before = snapshot(out)
    with records.locked(out):  # a run in progress, as another run sees it
        r = corpus("analyse", recordings, out, "--force")
    assert r.returncode == 1
    assert f"{out} is in use by another run (process {os.getpid()} on " in r.stderr, r.stderr
    assert snapshot(out) == before
    assert corpus("analyse", recordings, out, "--force").returncode == 0  # held no longer


@pytest.mark.parametrize("where", ["1", "2"])  # in this process; on threads
def test_a_description_that_is_a_named_pipe_fails_its_input(recordings, tmp_path, where):
    # Before, the run read it for ever (a pipe without a writer).
    streams = tmp_path / "streams"
    assert corpus("analyse", recordings, streams).returncode == 0
    (streams / "b" / "y.json").unlink()
    os.mkfifo(streams / "b" / "y.json")
    r = corpus("synthesise", streams, tmp_path / "wav", "--workers", where, timeout=120)
    assert r.returncode == 1, r.stderr
    got = {r["path"]: r for r in records(tmp_path / "wav")}
    assert got["a/x.lf0"]["status"] == "ok"
    assert got["b/y.lf0"]["status"] == "failed"
    assert "y.json cannot be used: it cannot be read: it is a named pipe" in got["b/y.lf0"]["error"]


def test_a_full_disk_keeps_whole_records_and_says_what_was_kept(recordings, tmp_path,
                                                                monkeypatch, capsys):
    # The history fills the disk half way through a record: that half is taken back, the
    # run stops, and the message counts the records kept. Before, the history ended in a
    # half record, later records were lost, and the message said they were all there.
    import errno

    from zub import corpus as c

    for i in range(6):
        shutil.copy(recordings / "a" / "x.wav", recordings / "a" / f"x{i}.wav")
    out = tmp_path / "out"
    write = os.write
    room = {"left": None}

    def filling(fd, data):
        if os.readlink(f"/proc/self/fd/{fd}").endswith("history.jsonl"):
            if room["left"] is None:  # the run's first line: room for it and two records
                room["left"] = len(data) + 2600
            if room["left"] <= 0:
                raise OSError(errno.ENOSPC, os.strerror(errno.ENOSPC))
            data = data[:room["left"]]
            room["left"] -= len(data)
        return write(fd, data)

    monkeypatch.setattr(os, "write", filling)
    assert c.main(["analyse", str(recordings), str(out), "--quiet", "--workers", "1"]) == 1
    err = capsys.readouterr().err
    lines = (out / "history.jsonl").read_text().splitlines()
    kept = [json.loads(line) for line in lines[1:]]  # every line whole
    assert 1 <= len(kept) < 8
    assert (f"could not add to {out / 'history.jsonl'}: No space left on device. The run "
            f"stopped there: the history keeps the records of the {len(kept)} files") in err
    assert "the manifest holds them too" in err
    monkeypatch.setattr(os, "write", write)
    assert c.main(["analyse", str(recordings), str(out), "--quiet"]) == 0
    assert len(records(out)) == 8 and all(r["status"] == "ok" for r in records(out))


def test_only_the_runs_own_temporaries_are_cleared(recordings, tmp_path):
    # Names of the writers' form, of a process that no longer runs: the one beside an
    # output of this run goes, the others are someone else's and stay.
    out = tmp_path / "out"
    (out / "a").mkdir(parents=True)
    dead = 2 ** 22 + 1  # above the kernel's largest process id by default
    ours = out / "a" / f"x.cc.tmp{dead}_0"
    theirs = [out / f"backup.tmp{dead}_1", out / "a" / f"notes.txt.tmp{dead}_0"]
    for p in [ours, *theirs]:
        p.write_bytes(b"partial")
    assert corpus("analyse", recordings, out).returncode == 0
    assert not ours.exists()
    assert all(p.read_bytes() == b"partial" for p in theirs)


def test_a_cut_recording_is_done_with_a_warning_the_summary_names(data, tmp_path):
    root = tmp_path / "corpus"
    root.mkdir()
    shutil.copy(data / "cards_001.wav", root / "whole.wav")
    shutil.copy(data / "malformed" / "data_size_beyond_file.wav", root / "cut.wav")
    r = corpus("analyse", root, tmp_path / "out")
    assert r.returncode == 0, r.stderr
    got = {r["path"]: r for r in records(tmp_path / "out")}
    assert got["cut.wav"]["status"] == "ok" and got["cut.wav"]["error"] is None
    assert "cut short" in got["cut.wav"]["warning"]
    assert "warning" not in got["whole.wav"]
    assert "analyse: 2 done (1 with a warning)" in r.stderr
    assert "warning: cut.wav: " in r.stderr and "cut short" in r.stderr


def test_the_time_left_follows_the_bytes_left_not_the_files(tmp_path, monkeypatch, capsys):
    # Nine short files done in 9 s and one long one (ten times their bytes together) to go:
    # about 90 s left, not the 1 s a count of files gives.
    from zub.corpus import command, records

    todo = []
    for i, size in enumerate([1000] * 9 + [90000]):
        path = tmp_path / f"f{i}.wav"
        path.write_bytes(bytes(size))
        todo.append((path, tmp_path / f"f{i}", pathlib.PurePath(f"f{i}.wav"), None))
    clock = {"now": 100.0}
    monkeypatch.setattr(time, "perf_counter", lambda: clock["now"])
    progress = command.Progress(todo, records.input_sizes("analyse", todo), "analyse", quiet=False)
    for i in range(9):
        clock["now"] += 1.0
        progress.step({"path": f"f{i}.wav", "duration": 0.03})
    last = capsys.readouterr().err.strip().splitlines()[-1]
    assert last == "9/10 files, 0.000 h audio, 9 % of the input, about 90 s left", last


PROMPTS = pathlib.Path("/usr/share/sounds/alsa")  # alsa-utils' voice prompts (GPL-2), 48 kHz


def test_long_recordings_are_analysed_and_synthesised_as_they_come(data, tmp_path, monkeypatch):
    # Over a minute of speech, each file as the whole analysis would give it, byte for byte,
    # with --maxdur=30: a file held whole would be refused, so each success shows the file
    # read a block at a time. A shift of 2 ms with 40 frames of look-ahead leaves frames
    # the pitch search decides without its paths meeting: such a file is analysed whole
    # within --maxdur (third run), and beyond it keeps the streamed frames with a warning.
    import numpy as np

    import zub

    if not (PROMPTS / "Front_Center.wav").exists():
        skip_unless_required(f"{PROMPTS} missing (Debian package alsa-utils)")
    books = [zub.read_audio(data / f"{n}.wav")[0] for n in ("librivox_0880", "librivox_0930")]
    prompts = [zub.read_audio(p, fs=16000)[0] for p in sorted(PROMPTS.glob("[FRS]*_*.wav"))]
    root = tmp_path / "corpus"
    root.mkdir()
    books = np.concatenate(books * 11)
    prompts = np.concatenate(prompts * 6)
    assert books.size > 66 * 16000 and prompts.size > 66 * 16000
    zub.write_wav(root / "books.wav", books, 16000)
    zub.write_wav(root / "prompts.wav", prompts, 16000)
    prompts = zub.read_audio(root / "prompts.wav")[0]  # as 16-bit samples

    def whole(name, x, fs=16000, **options):
        a = zub.analyze(zub.resample(x, 16000, fs), fs, **options)
        a = a._replace(options={**a.options, "channel": 0})
        zub.save(a, tmp_path / name, input=str(root / f"{name}.wav"), input_fs=16000,
                 duration=x.size / 16000)
        return {e: (tmp_path / f"{name}.{e}").read_bytes() for e in ("lf0", "cc", "fv", "json")}

    # Resampled as they are read, too (--fs); and with the cross-correlation tracker.
    for n, (words, options) in enumerate([([], {}), (["--f0acc=2"], {"f0acc": 2}),
                                          (["--fs=22050"], {"fs": 22050}),
                                          (["--f0meth=1", "--f0acc=2"], {"f0meth": 1, "f0acc": 2})]):
        out = tmp_path / f"out{n}"
        r = corpus("analyse", root, out, "--maxdur=30", *words)
        assert r.returncode == 0, r.stderr
        for name, x in (("books", books), ("prompts", prompts)):
            expected = whole(name, x, **options)
            for e, content in expected.items():
                assert (out / f"{name}.{e}").read_bytes() == content, (words, name, e)

    # The synthesis of long described streams, frame by frame: the bytes of the whole
    # synthesis, with none made whole (run here, on threads, with the whole synthesis
    # barred).
    from zub import corpus as c

    made = {}
    for name in ("books", "prompts"):
        for words, keywords in [({}, {}), ({"fpitch": 1.3, "align": 1},
                                           {"fpitch": 1.3, "aligned": True}),
                                ({"wavfloat": 1}, {})]:
            a = zub.load(tmp_path / "out0" / name)
            target = tmp_path / f"{name}-{len(made)}.wav"
            zub.write_wav(target, zub.synthesize(a, **keywords), 16000,
                          wavfloat=int("wavfloat" in words))
            made[(name, tuple(words))] = target.read_bytes()
    whole_synthesis = zub.synthesize
    def barred(*args, **kwargs):
        raise RuntimeError("synthesised whole")

    monkeypatch.setattr(zub, "synthesize", barred)
    for words in ({}, {"fpitch": 1.3, "align": 1}, {"wavfloat": 1}):
        out = tmp_path / f"wav{len(words)}{'f' if 'wavfloat' in words else ''}"
        assert c.run("synthesise", tmp_path / "out0", out, dict(words), workers=1,
                     processes=False, quiet=True) == 0
        for name in ("books", "prompts"):
            assert (out / f"{name}.wav").read_bytes() == made[(name, tuple(words))], (name, words)
    monkeypatch.setattr(zub, "synthesize", whole_synthesis)

    (root / "books.wav").unlink()
    expected = whole("prompts", prompts, lframe=32)
    out = tmp_path / "outwhole"
    r = corpus("analyse", root, out, "--lframe=32", "--lookahead=40")
    assert r.returncode == 0, r.stderr
    for e, content in expected.items():
        assert (out / f"prompts.{e}").read_bytes() == content, e
    out = tmp_path / "outkept"
    r = corpus("analyse", root, out, "--lframe=32", "--lookahead=40", "--maxdur=30")
    assert r.returncode == 0, r.stderr
    record, = records(out)
    assert "were given by the bounded look-ahead of the pitch search" in record["warning"]
    assert (out / "prompts.lf0").stat().st_size == len(expected["lf0"])
