"""What a run reads and leaves in its output folder: the inputs it finds, the outputs it
owns and refuses to overwrite, the lock, the history appended record by record and the
manifest rewritten whole, and the leftovers of a killed run."""

from __future__ import annotations

import contextlib
import fnmatch
import json
import os
import pathlib
import socket
import sys
import time

import zub

from .errors import RunError, UsageError


# What the analysis walks for by default: the audio files libsndfile reads, any case.
AUDIO_SUFFIXES = {".wav", ".flac", ".aif", ".aiff", ".aifc", ".ogg", ".oga"}
OUTPUTS = {"analyse": (".lf0", ".cc", ".fv"), "synthesise": (".wav",)}
# Every file a job writes for an input, and what a synthesis reads of one.
WRITES = {"analyse": (".lf0", ".cc", ".fv", ".json"), "synthesise": (".wav",)}
READS = (".lf0", ".cc", ".fv", ".json")
MANIFEST, HISTORY, LOCK = "manifest.jsonl", "history.jsonl", "run.lock"


def record_path(job, rel):
    """The path a record names: the input relative to the corpus folder."""
    return str(rel) + (".lf0" if job == "synthesise" else "")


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
            writer = zub.temporary_target(name)
            if (writer and os.path.join(folder, writer[0]) in targets
                    and not running(writer[1])):
                pathlib.Path(folder, name).unlink(missing_ok=True)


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
    temporary = pathlib.Path(zub.temporary_name(out / MANIFEST))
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
