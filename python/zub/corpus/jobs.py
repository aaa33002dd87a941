"""The work of one input, run on a worker: an analysis or a synthesis through the package,
its outputs written atomically, and the record the manifest keeps of it. Never raises."""

from __future__ import annotations

import os
import pathlib
import time
import warnings

import numpy as np

import zub

# The rate of streams without a description, as zubdecoder takes them without --fs.
UNDESCRIBED_RATE = int(next(r["default"] for r in zub.option_table("synthesis")
                            if r["name"] == "fs"))


def analyse_one(source, stem, options):
    """Analyse one file into stem.lf0/.cc/.fv and their description stem.json; a record for
    the manifest, never raises."""
    start = time.perf_counter()
    record = {"path": str(source), "status": "ok", "error": None, "given": dict(options)}
    try:
        options = dict(options)
        rate, channel = options.pop("fs", 0), options.pop("channel", 0)
        limit = {"maxdur": options.pop("maxdur")} if "maxdur" in options else {}
        lookahead = options.pop("lookahead", None)
        streamed = _analyse_streamed(source, stem, options, rate, channel, lookahead,
                                     limit.get("maxdur", zub._row("maxdur")["default"]))
        if streamed is not None:
            record.update(streamed)
            record["seconds"] = round(time.perf_counter() - start, 4)
            return record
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


def _analyse_streamed(source, stem, options, rate, channel, lookahead, maxdur):
    """A long file analysed as its samples come, in memory that does not
    grow with its length, as zubcoder analyses it (resampled as it is read): the record's
    fields, or None where the file is analysed whole (short, a resampled file of another
    length than its header announces, or, within maxdur, frames the pitch search gave
    before its paths met or, with the cross-correlation tracker, before their voiced run
    ended, which the whole analysis decides otherwise; a longer file keeps them, with a
    warning)."""
    own, announced = zub._core.probeaudio(os.fsencode(source), int(channel))
    if not own or announced <= zub._STREAMED_SECONDS * own or not zub._core.rateusable(own):
        return None  # resampled as read only from a rate the analysis takes, as zubcoder
    pathlib.Path(stem).parent.mkdir(parents=True, exist_ok=True)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        a = zub._analyze_file(source, stem, channel=channel, fs=rate or None,
                              lookahead=lookahead, whole_if_forced=announced <= maxdur * own,
                              **options)
    if a is None:
        return None
    f0 = a["f0"]
    voiced = f0 > 0
    fields = dict(options=dict(lframe=a["lframe"], ccord=a["ccord"], alpha=a["alpha"],
                               htsscale=a["htsscale"], **a["options"]),
                  duration=a["samples"] / own, fs=int(a["fs"]), frames=int(f0.size),
                  voiced=float(voiced.mean()),
                  median_f0=float(np.median(f0[voiced])) if voiced.any() else None)
    if a["forced"]:
        fields["warning"] = (f"{a['forced']} frames of {source} were given by the bounded "
                             f"look-ahead of the pitch search")
    if a["announced"] > a["samples"]:
        fields["warning"] = (f"{source} is cut short: {a['samples']} of the {a['announced']} "
                             f"samples its header announces are there")
    return fields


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
        streamed = _synthesise_streamed(source, stem, options, lf0)
        if streamed is not None:
            record.update(streamed)
            record["seconds"] = round(time.perf_counter() - start, 4)
            return record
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
                fs = options.pop("fs", UNDESCRIBED_RATE)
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


def _synthesise_streamed(source, stem, options, lf0):
    """Long described streams with a voicing stream synthesised frame by frame, in memory
    that does not grow with their length, as zubdecoder synthesises them: the record's
    fields, or None where they are synthesised whole (short, undescribed, without a voicing
    stream, or with a step that reads the whole utterance: normalising, fvpitch, fdrc)."""
    options, wavnorm, wavfloat = synthesis_keywords(options)
    d = zub._core.readdescription(zub.description_path(source))
    fv = str(source) + ".fv"
    if (d is None or wavnorm or options.get("fvpitch", 1) != 1 or options.get("fdrc", 0) != 0
            or options.get("fs", d.fs) != d.fs or not os.path.exists(fv)
            or lf0.size * d.lframe <= zub._STREAMED_SECONDS * d.fs
            or os.path.getsize(fv) < 4 * lf0.size):
        return None
    options.pop("fs", None)
    aligned = options.pop("aligned", False)
    pathlib.Path(stem).parent.mkdir(parents=True, exist_ok=True)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        written, clipped = zub._synthesize_file(source, str(stem) + ".wav", wavfloat=wavfloat,
                                                aligned=aligned, **options)
    voiced = lf0 > zub.LOGF0_UNVOICED
    fields = dict(duration=written / d.fs, frames=int(lf0.size), voiced=float(voiced.mean()),
                  median_f0=float(np.exp(np.median(lf0[voiced]))) if voiced.any() else None)
    if clipped:
        fields["warning"] = (f"{clipped} of the {written} samples of "
                             f"{zub._shown(str(stem) + '.wav')} were clipped to full scale; "
                             f"wavnorm=1 scales the output to fit")
    return fields


def process_batch(job, items, options):
    """Several inputs in one task, [(source, stem, rate), ...] in order: their records. A
    rate (not None) is the --fs of that input alone. Runs on a worker."""
    _tune_allocator()
    work = analyse_one if job == "analyse" else synthesise_one
    return [work(src, stem, options if rate is None else {**options, "fs": rate})
            for src, stem, rate in items]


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
