"""The zub speech vocoder from numpy.

Analysis turns speech at any rate from 8 to 48 kHz into three streams on a frame grid of
``lframe`` samples (5 ms by default): f0 (Hz, 0 for unvoiced frames; as log-f0 ``lf0`` with -1e10 for unvoiced frames in
the stream files), a frequency-warped cepstrum of the spectral envelope (``cc``, shape
``(frames, ccord + 1)``) and the maximum voiced frequency (``fv``, Hz). Synthesis turns them
back into speech, with changes of pitch, duration and vocal tract on the way.

    >>> import zub
    >>> x, fs = zub.read_audio("speech.flac")
    >>> a = zub.analyze(x, fs)
    >>> y = zub.synthesize(a.f0 * 1.2, a.cc, a.fv, fs)
    >>> zub.write_wav("higher.wav", y, fs)

Frame shift, cepstral order, warping constant and fill length default to values that
follow the rate (``rate_defaults``); at 16 kHz they are 80, 39, 0.42 and 160.

Keyword options carry the names, defaults and limits of the command-line programs
(``zubcoder --ccord=24`` is ``analyze(x, fs, ccord=24)``), and the results are theirs: for the
same input and options, ``analyze`` gives the stream values ``zubcoder`` writes (after the
files' float32 rounding) and ``synthesize`` the samples ``zubdecoder`` writes (through
``to_int16``). Audio is float on the scale +-1; int16 arrays are read on the 16-bit scale.

Every function releases the GIL while it computes and keeps no state between calls, so
threads and processes both scale.
"""

from __future__ import annotations

import contextlib
import difflib
import functools
import inspect
import os
import threading
import warnings
from typing import NamedTuple, Optional

import numpy as np

from . import _core

__all__ = [
    "Analysis",
    "ZubWarning",
    "save",
    "load",
    "analyze",
    "synthesize",
    "pitch",
    "voicing",
    "refine_pitch",
    "cepstrum",
    "cc2env",
    "env2cc",
    "f0_to_lf0",
    "lf0_to_f0",
    "read_stream",
    "write_stream",
    "read_audio",
    "read_wav",
    "write_wav",
    "resample",
    "rate_defaults",
    "RateDefaults",
    "to_int16",
    "SynthesisStream",
    "AnalysisStream",
    "StreamFrames",
    "analysis_peak",
    "analysis_reference",
    "AnalysisReference",
    "LOGF0_UNVOICED",
    "MIN_RATE",
    "MAX_RATE",
    "option_table",
    "check_option",
    "option_words",
    "temporary_name",
    "temporary_target",
    "description_path",
]

__version__ = _core.VERSION
LOGF0_UNVOICED = _core.LF0_UNVOICED
_MIN_RATE, _MAX_RATE = int(_core.MIN_RATE), int(_core.MAX_RATE)
# The rates, in Hz, at which the analysis and the synthesis work natively.
MIN_RATE, MAX_RATE = _MIN_RATE, _MAX_RATE

# The library's option table: kind, default, range, and what happens beyond it, for every
# option of the programs; the keyword options below take their defaults and checks from it.
_TABLE = _core.options()


def _row(name, program="c"):
    """The table's row of option name as zubcoder ("c") or zubdecoder ("d") takes it."""
    for r in _TABLE:
        if r["name"] == name and r["coder" if program == "c" else "decoder"]:
            return r
    raise KeyError(name)


_PROGRAMS = {"analysis": "c", "synthesis": "d"}


def _program(program):
    if program not in _PROGRAMS:
        raise ValueError(f"program must be 'analysis' or 'synthesis', got {program!r}")
    return _PROGRAMS[program]


def option_table(program=None):
    """The programs' options, one dict a row: name, kind ("int", "real" or "text"),
    default, byrate (True where the default follows the rate: default is then the 16 kHz
    value, and rate_defaults gives the others), lo and hi with open and zero (0 taken
    besides the range), clamplow and clamphigh (beyond that end a value is clamped with a
    ZubWarning rather than refused), rule (how a refusal words the range), coder and
    decoder (each program's help line, empty where it does not take the option), member
    (True where the analysis job has it as an option of its own, as analyze takes it),
    factor (a synthesis factor, as synthesize takes it), streamed (AnalysisStream or
    SynthesisStream takes it too) and described (recorded under a description's
    "options"). program
    "analysis" (zubcoder's) or "synthesis" (zubdecoder's) keeps the rows that program
    takes; None gives every row. The keyword options of analyze and synthesize, and the
    corpus command's option words, are these rows."""
    rows = _TABLE if program is None else [
        r for r in _TABLE if r["coder" if _program(program) == "c" else "decoder"]]
    return [dict(r) for r in rows]


def check_option(name, value, program="analysis"):
    """value of option name as the program takes it: checked against its row (kind, then
    range); beyond an end that clamps it is clamped with a ZubWarning, beyond one that
    refuses ValueError says the rule. KeyError for a name the program does not take."""
    return _option(name, value, _program(program))


def option_words(words, program="analysis"):
    """Command-line option words (``--name=value``) read as ``zubcoder`` (program
    "analysis") or ``zubdecoder`` ("synthesis") reads them: names without regard to case,
    values whole (a whole number for an integer option). Returns {name: value} by the
    table's names; ValueError says which word is not accepted and why (not an option, an
    unknown name with the nearest known one, given twice, a bad value). The values are not
    yet checked against their ranges: check_option does that."""
    values, problem = _core.optionwords([os.fsdecode(w) for w in words], _program(program))
    if problem:
        raise ValueError(problem)
    return values


def temporary_name(target, attempt=0):
    """The name a writer of this package and its programs gives target while writing it
    (target.tmp<process id>_<attempt>), renamed onto target once complete (str)."""
    return _core.temporaryname(os.fsdecode(target), int(attempt))


def temporary_target(name):
    """(target, process id) when name is such a temporary name (temporary_name), else None:
    for tools that clear what killed writers left."""
    return _core.temporaryof(os.fsdecode(name))


def description_path(base):
    """The description beside the streams base.lf0, base.cc, base.fv: base.json (str)."""
    return os.fsdecode(_description_path(base))


def _table_rows(program, *, factors=False, streamed=False):
    """The table's rows a call takes as keywords: those of the analysis job's options
    (program "c") or the synthesis factors ("d"), of them only those the streams take when
    streamed."""
    field = "factor" if factors else "member"
    return [r for r in _TABLE if r[field] and r["coder" if program == "c" else "decoder"]
            and (r["streamed"] or not streamed)]


def _keyword_default(r):
    """A row's default as a keyword shows it: None where it follows the rate."""
    if r["byrate"]:
        return None
    return int(r["default"]) if r["kind"] == "int" else float(r["default"])


def _table_options(program, *, factors=False, streamed=False):
    """Puts the table's rows (see _table_rows) in the place of a function's **options: one
    keyword-only parameter each, in the table's order and before dtype, with the table's
    default, so that the signature (help, editors) shows them; a call gets every one of
    them in options, and a name that is neither a row nor a parameter raises TypeError with
    the nearest. A new row of the table is a new keyword of the function."""
    rows = _table_rows(program, factors=factors, streamed=streamed)
    defaults = {r["name"]: _keyword_default(r) for r in rows}

    def wrap(function):
        signature = inspect.signature(function)
        own = [p for p in signature.parameters.values() if p.kind is not p.VAR_KEYWORD]
        names = {p.name for p in own}
        table = [inspect.Parameter(name, inspect.Parameter.KEYWORD_ONLY, default=default)
                 for name, default in defaults.items()]
        at = next((i for i, p in enumerate(own) if p.name == "dtype"), len(own))

        @functools.wraps(function)
        def call(*args, **kwargs):
            options = dict(defaults)
            for name in list(kwargs):
                if name in defaults:
                    options[name] = kwargs.pop(name)
                elif name not in names:
                    near = difflib.get_close_matches(name, [*defaults, *names], n=1)
                    hint = f" (did you mean {near[0]}?)" if near else ""
                    raise TypeError(f"{function.__qualname__}() got an unexpected keyword "
                                    f"argument {name!r}{hint}")
            return function(*args, **kwargs, **options)

        call.__signature__ = signature.replace(parameters=own[:at] + table + own[at:])
        return call

    return wrap


def _table_defaults(program):
    """Sets a function's keyword defaults given as ``...`` to the table's defaults (those
    that follow the rate stay None), so that the signature shows the programs' values."""

    def fill(function):
        for defaults in (function.__kwdefaults__ or {},):
            for name, value in defaults.items():
                if value is ...:
                    defaults[name] = _keyword_default(_row(name, program))
        return function

    return fill


class ZubWarning(UserWarning):
    """A value was changed to one the vocoder can use (a clamped factor, a cut shift)."""


class Analysis(NamedTuple):
    """The result of :func:`analyze`.

    f0 : ndarray, shape (frames,), float64 -- Hz, 0 for unvoiced frames.
    lf0 : ndarray, shape (frames,), float64 -- ln(f0/Hz), -1e10 (LOGF0_UNVOICED) for
        unvoiced frames: the values of the log-f0 stream file.
    cc : ndarray, shape (frames, ccord + 1), float64 -- warped cepstra, c0 first, scaled as
        the stream file holds them (``htsscale=1``: c0 + 5 and c1.. doubled).
    fv : ndarray, shape (frames,), float64, or None -- maximum voiced frequency in Hz, 0 for
        unvoiced frames; None when analysed with ``voicing=False``.
    fs : int -- sampling rate in Hz.
    lframe : int -- frame shift in samples; frame k is centred on sample k * lframe.
    alpha : float -- warping constant of the cepstra.
    htsscale : int -- 1 when cc is scaled as the stream files hold it, 0 when unscaled.
    options : dict -- every other analysis option as used (ccmeth, f0min, f0max, f0acc,
        f0meth, zfill; f0load 1 when f0 was given), as the description file records them.
    samples : int or None -- length of the signal analysed (None: not known, as for
        descriptions written before it was recorded); ``synthesize(a, aligned=True)`` gives
        this many samples.
    fperiod : float or None -- frame period in ms of a time-exact grid (``analyze(x, fs,
        fperiod=5)``): frame k centred on the sample nearest k * fperiod ms, and lframe the
        period rounded; None for frames lframe samples apart.
    ccord (property) : int -- cepstral order. times (property) : ndarray (frames,) -- the
        frame centres in seconds.

    It carries what a reader needs: ``synthesize(a)`` takes the rate, frame shift, warping
    and scaling from it, and ``save(a, base)`` writes the streams with their description.
    """

    f0: np.ndarray
    lf0: np.ndarray
    cc: np.ndarray
    fv: Optional[np.ndarray]
    fs: int
    lframe: int
    alpha: Optional[float] = None
    htsscale: int = 1
    options: Optional[dict] = None
    samples: Optional[int] = None
    fperiod: Optional[float] = None

    @property
    def ccord(self):
        return self.cc.shape[1] - 1

    @property
    def period(self):
        """The frame period in samples: lframe, or fperiod ms at fs (fractional)."""
        return _period(self.fs, self.lframe, self.fperiod)

    @property
    def times(self):
        return _centres(self.f0.shape[0], self.period) / self.fs

    def with_f0(self, f0):
        """The same analysis with the pitch contour f0 (Hz, 0 unvoiced), lf0 made to agree."""
        f0 = np.array(f0, dtype=np.float64)
        return self._replace(f0=f0, lf0=_core.f02lf0(np.ascontiguousarray(f0)))

    def with_lf0(self, lf0):
        """The same analysis with the log-f0 contour lf0, f0 made to agree."""
        lf0 = np.array(lf0, dtype=np.float64)
        return self._replace(f0=_core.lf02f0(np.ascontiguousarray(lf0)), lf0=lf0)

    def __repr__(self):
        fv = "None" if self.fv is None else f"({np.shape(self.fv)[0]},)"
        voiced = np.asarray(self.f0) > 0
        return (f"Analysis({np.shape(self.f0)[0]} frames at {self.fs} Hz, lframe={self.lframe}, "
                f"ccord={self.ccord}, alpha={self.alpha}, htsscale={self.htsscale}, "
                f"voiced {100 * voiced.mean() if voiced.size else 0:.0f} %, fv {fv}, "
                f"options={self.options})")


class RateDefaults(NamedTuple):
    """Defaults that follow the sampling rate (see :func:`rate_defaults`)."""

    lframe: int  # frame shift, samples: 5 ms
    ccord: int  # cepstral order
    zfill: int  # fill runs longer than this many samples: 10 ms
    alpha: float  # warping constant fitting the mel scale


def rate_defaults(fs):
    """The frame shift, cepstral order, fill length and warping constant used at rate fs
    when not given: ``RateDefaults(lframe=80, ccord=39, zfill=160, alpha=0.42)`` at 16 kHz,
    ``(240, 59, 480, 0.58)`` at 48 kHz. The programs use the same."""
    return RateDefaults(**_core.defaults(float(_fs(fs))))


# --- Checking what callers pass ---------------------------------------------------------------


def _integer(name, value, lo, hi=None):
    """An integer option: whole numbers only, within lo..hi (hi None: no upper limit)."""
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, (int, np.integer)):
        if isinstance(value, (float, np.floating)) and float(value).is_integer():
            value = int(value)
        else:
            raise TypeError(f"{name} must be a whole number, got {value!r}")
    value = int(value)
    if value < lo or (hi is not None and value > hi):
        limit = f"between {lo} and {hi}" if hi is not None else f"at least {lo}"
        raise ValueError(f"{name} must be {limit}, got {value}")
    return value


def _switch(name, value):
    """A 0/1 option (True/False also taken)."""
    if isinstance(value, (bool, np.bool_)):
        return int(value)
    value = _integer(name, value, 0, 1)
    return value


def _real(name, value):
    """A real option: a finite number."""
    try:
        v = float(value)
    except (TypeError, ValueError):
        raise TypeError(f"{name} must be a number, got {value!r}") from None
    if not np.isfinite(v):
        raise ValueError(f"{name} must be a finite number, got {value!r}")
    return v


def _option(name, value, program="c", stacklevel=3):
    """An option checked against its row of the table: its kind, then its range; a value
    beyond an end that clamps is clamped with a ZubWarning, beyond one that refuses raises
    ValueError with the rule."""
    r = _row(name, program)
    if r["kind"] == "int":
        value = _switch(name, value) if (r["lo"], r["hi"]) == (0, 1) else _integer(name, value, -2**31)
    else:
        value = _real(name, value)
    fit, used, said = _core.fitoption(name, program, float(value))
    if fit == "clamped":
        warnings.warn(said, ZubWarning, stacklevel=stacklevel)
        return type(value)(used)
    if fit == "refused":
        raise ValueError(f"{name} must {r['rule']}, got {value:g}")
    return value


def _pitch_range(f0min, f0max, fs):
    """f0min and f0max as reals, 20 <= f0min < f0max <= fs/2."""
    f0min, f0max = _real("f0min", f0min), _real("f0max", f0max)
    if not _core.pitchrangefits(fs, f0min, f0max):
        raise ValueError(
            f"f0min and f0max must {_row('f0min')['rule'].replace('fs/2', f'{fs / 2:g}')}, "
            f"got {f0min:g} and {f0max:g}"
        )
    return f0min, f0max


def _fs(fs):
    if fs is None:
        raise TypeError("fs is required: the sampling rate in Hz (an analysis carries its own)")
    fs = _integer("fs", fs, 1)
    if not _core.rateusable(fs):
        raise ValueError(
            f"fs must lie between {_MIN_RATE} and {_MAX_RATE} Hz, got {fs} (resample first, "
            f"e.g. with zub.resample)"
        )
    return fs


def _period(fs, lframe, fperiod):
    """Frame period in samples: fperiod ms at fs when given (> 0), else lframe."""
    return fperiod * fs / 1000 if fperiod else lframe


def _grid(fs, lframe, fperiod, program="c"):
    """(period, lframe, fperiod) of a frame grid, checked: lframe samples (default by rate),
    or on a time-exact grid (fperiod ms, not 0) fperiod fs / 1000 samples, with lframe the
    period rounded, the whole shift a description records for readers that know no grid."""
    (lframe,) = _defaults(fs, lframe=lframe)
    lframe = _option("lframe", lframe, program)
    fperiod = _option("fperiod", fperiod, program)
    if not fperiod:
        return float(lframe), lframe, fperiod
    period = _period(fs, lframe, fperiod)
    if period < 1:
        raise ValueError(f"fperiod={fperiod:g} ms is less than a sample at {fs} Hz")
    return period, max(1, int(np.floor(period + 0.5))), fperiod


def _centres(frames, period):
    """The samples frames 0.. are centred on: the nearest to k period (halves up)."""
    return np.floor(np.arange(frames) * float(period) + 0.5)


def _defaults(fs, **given):
    """The given options, those left None taken from the rate's defaults."""
    d = rate_defaults(fs)._asdict()
    return [d[k] if v is None else v for k, v in given.items()]


def _signal(x, name="x"):
    """Audio as float64 on the scale +-1: float arrays as they are, int16 (and other signed
    integers holding 16-bit values) divided by 32768, as the WAV reader does."""
    a = np.asarray(x)
    if a.ndim == 2 and a.shape[1] == 1:
        a = a[:, 0]  # one channel, as audio libraries return it
    if a.ndim != 1:
        hint = " (mix the channels first, e.g. x.mean(axis=1), or pick one)" if a.ndim == 2 else ""
        raise ValueError(f"{name} must be 1-D mono audio, got shape {a.shape}{hint}")
    if a.size == 0:
        raise ValueError(f"{name} is empty: the analysis needs at least one sample")
    kind = a.dtype.kind
    if kind == "f":
        a = np.ascontiguousarray(a, dtype=np.float64)
        bad = ~np.isfinite(a)
        if bad.any():
            raise ValueError(
                f"{name} holds {int(bad.sum())} NaN or infinite samples, the first at index "
                f"{int(np.argmax(bad))}"
            )
        peak = float(np.max(np.abs(a)))
        if peak > 1.0:
            raise ValueError(
                f"{name} must be on the scale +-1 as float audio, but its peak is {peak:g} "
                f"(16-bit values? pass them as int16, or divide by 32768)"
            )
        return a
    if kind == "i":
        if a.dtype != np.int16:
            lo, hi = int(a.min()), int(a.max())
            if lo < -32768 or hi > 32767:
                raise ValueError(
                    f"{name}: integer samples are read on the 16-bit scale, but these reach "
                    f"{lo if lo < -32768 else hi} (32-bit PCM? convert to float on the scale +-1)"
                )
        return np.ascontiguousarray(a, dtype=np.float64) / 32768.0
    raise TypeError(
        f"{name} must hold real float or signed integer samples, got dtype {a.dtype}"
    )


def _track(v, name, frames, against=None):
    """A per-frame track as contiguous float64 of the given frame count; `against` says
    where that count comes from (another array, or the signal), for the message."""
    a = np.asarray(v)
    if a.dtype.kind not in "fiu" or a.dtype.kind == "b":
        raise TypeError(f"{name} must be a real array, got dtype {a.dtype}")
    if a.ndim != 1:
        raise ValueError(f"{name} must be 1-D, one value per frame, got shape {a.shape}")
    if frames is not None and a.shape[0] != frames:
        source = f" ({against})" if against else ""
        raise ValueError(f"{name} has {a.shape[0]} frames, expected {frames}{source}")
    return np.ascontiguousarray(a, dtype=np.float64)


def _signal_frames(n, lframe):
    """(frames, the words for where they come from) of a signal of n samples at a period of
    lframe samples (whole or fractional)."""
    frames = int(_core.numframes(n, float(lframe)))
    return frames, f"one per {lframe:g} samples of the {n} of x"


def _dtype(dtype):
    """The floating type asked for outputs: float64 (the default) or float32."""
    d = np.dtype(dtype)
    if d not in (np.dtype(np.float32), np.dtype(np.float64)):
        raise TypeError(f"dtype must be float32 or float64, got {d}")
    return d


def _as(a, dtype):
    return a if a is None or a.dtype == dtype else a.astype(dtype)


def _cepstra(cc, name="cc"):
    a = np.asarray(cc)
    if a.dtype.kind not in "fiu":
        raise TypeError(f"{name} must be a real array, got dtype {a.dtype}")
    if a.ndim != 2 or a.shape[1] < 1:
        raise ValueError(
            f"{name} must have shape (frames, ccord + 1), got {a.shape}"
            + (" (read a stream file with read_stream(path, ccord=...))" if a.ndim == 1 else "")
        )
    if a.shape[1] > _core.MAX_CC_ORDER + 1:
        raise ValueError(f"{name} holds order {a.shape[1] - 1}; at most "
                         f"{_core.MAX_CC_ORDER} is supported")
    return np.ascontiguousarray(a, dtype=np.float64)


def _refused(problem, fs, names):
    """The library's record of a stream value no analysis writes, (stream, frame,
    coefficient, value), as a ValueError in the package's words; names: the caller's name
    of each stream."""
    stream, frame, k, value = problem
    name = names.get(stream, stream)
    if stream == "cc":
        return ValueError(f"{name} frame {frame} holds {value:g} as coefficient {k}; cepstra lie "
                          f"within +-{_core.CC_STREAM_LIMIT:g}")
    if stream == "fv":
        return ValueError(f"{name} frame {frame} holds {value:g}, which is not a frequency from "
                          f"0 to {fs // 2} Hz")
    return ValueError(f"{name} frame {frame} holds {value:g}, which is not log-f0 (ln Hz up to "
                      f"ln {fs // 2}, or -1e10 for unvoiced)")


def _check_f0(f0, name, fs, hint="log-f0? zub.lf0_to_f0 gives Hz"):
    bad = ~np.isfinite(f0) | (f0 < 0) | (f0 > fs / 2)
    if bad.any():
        i = int(np.argmax(bad))
        marked = f" ({hint})" if f0[i] == LOGF0_UNVOICED else ""  # log-f0's unvoiced mark
        raise ValueError(f"{name} frame {i} holds {f0[i]:g}, which is not an f0 in Hz "
                         f"(0 for unvoiced, at most {fs // 2}){marked}")
    # A voiced f0 below the lowest the analysis tracks is a log-f0 (ln 60 Hz is 4.1) or a
    # mistake: refused, with the frame.
    low = (f0 > 0) & (f0 < _row("f0min")["lo"])
    if low.any():
        i = int(np.argmax(low))
        raise ValueError(f"{name} frame {i} holds {f0[i]:g}, below {_row('f0min')['lo']:g} Hz: "
                         f"not a voiced f0 in Hz ({hint})")


# --- Analysis and synthesis -------------------------------------------------------------------


def _analysis_options(fs, options):
    """The analysis options as given (the table's keywords, _table_options), each checked
    against its row, those left None the rate's defaults: (options, the frame period in
    samples); fperiod is 0.0 off the time-exact grid."""
    o = dict(options)
    for name, value in rate_defaults(fs)._asdict().items():
        if name in o and o[name] is None:
            o[name] = value
    grid, pitchrange = o.pop("fperiod"), (o.pop("f0min"), o.pop("f0max"))
    o = {name: _option(name, value, stacklevel=5) for name, value in o.items()}
    o["f0min"], o["f0max"] = _pitch_range(*pitchrange, fs)
    period, o["lframe"], fperiod = _grid(fs, o["lframe"], grid)
    o["fperiod"] = float(fperiod or 0.0)
    return o, period


@_table_options("c")
def analyze(x, fs, *, f0=None, voicing=True, dtype=np.float64, **options):
    """Analyse speech into f0, cepstra and maximum voiced frequency, as ``zubcoder`` does.

    Parameters
    ----------
    x : array_like, shape (samples,)
        Mono audio: float on the scale +-1, or int16 (other signed integers holding
        16-bit values are taken too). Any layout or stride.
    fs : int
        Sampling rate in Hz, 8000 to 48000.
    f0 : array_like, shape (frames,), optional
        f0 in Hz per frame (0 for unvoiced) to use instead of tracking it, as ``--f0load``;
        frames = (samples - 1) // lframe + 1. Refined when ``f0acc`` > 0.
    voicing : bool
        Also estimate the maximum voiced frequency (the fourth file of ``zubcoder``). It
        limits the harmonics that ``f0acc`` refines with.
    lframe : int, optional
        Frame shift in samples, at least 1; default 5 ms (80 at 16 kHz).
    fperiod : float
        Frame period in ms of a time-exact grid, 0.1..1000 (0: frames lframe samples apart):
        frame k is centred on the sample nearest k * fperiod ms, so that at 44.1 kHz
        ``fperiod=5`` keeps every frame on a 5 ms label grid where lframe=221 drifts by
        0.22 %. Where fperiod ms is a whole number of samples the result is lframe's.
    ccord : int, optional
        Cepstral order, 0..2000; default by rate (39 up to 16 kHz, 49 to 32 kHz, 59 above).
    ccmeth : int
        Envelope method: 0 harmonics + interpolation, 1 harmonics + regularised discrete
        cepstrum, 2 quasi-harmonics, 3 complementary windows, 4 SEEVOC.
    f0min, f0max : float
        Pitch search range in Hz, 20 <= f0min < f0max <= fs/2.
    f0acc : int
        Quasi-harmonic f0 refinement passes, 0..5 (more: 5, with a ZubWarning).
    f0meth : int
        Pitch tracker, as ``--f0meth``: 0 autocorrelation (the default), 1 normalised
        cross-correlation (fewer voicing and gross errors), whose ``f0acc`` refinement
        fits 6-period frames and weighs each harmonic by the precision of its estimate.
    alpha : float, optional
        Warping constant, strictly between -1 and 1; the synthesis needs the same. Default
        by rate, fitting the mel scale (0.42 at 16 kHz, 0.58 at 48 kHz).
    htsscale : int
        1: cepstra as the stream files hold them (c0 + 5, c1.. doubled); 0: unscaled.
    zfill : int, optional
        Runs of more identical samples than this get faint noise first (samples; 0: off);
        default 10 ms.
    dtype : float64 or float32
        Type of the returned arrays (computed in float64 either way).

    Returns
    -------
    Analysis
        ``f0`` and ``lf0`` (frames,), ``cc`` (frames, ccord + 1), ``fv`` (frames,) or None,
        ``fs``, ``lframe``; all of ``dtype``. ``a.lf0.astype('<f4')`` and the others are the
        bytes ``zubcoder`` writes.

    Raises
    ------
    ValueError, TypeError
        For audio that is not 1-D, empty, non-finite, beyond +-1 as float, or of another
        kind; an f0 track of another frame count or with values that are not Hz; options
        out of their range. The messages name the argument.
    """
    fs = _fs(fs)
    dtype = _dtype(dtype)
    xs = _signal(x)
    o, period = _analysis_options(fs, options)
    fperiod = o["fperiod"]
    frames, source = _signal_frames(xs.shape[0], period)
    given = None
    if f0 is not None:
        given = _track(f0, "f0", frames, source)
        _check_f0(given, "f0", fs)
    f0s, cc, fv, _filled = _core.analyse(xs, float(fs), o, f0=given, voicing=bool(voicing))
    lframe = o["lframe"]
    options = {r["name"]: o[r["name"]] for r in _TABLE if r["described"] and r["member"]}
    options["f0load"] = int(f0 is not None)  # the program's name for a given track
    return Analysis(_as(f0s, dtype), _as(_core.f02lf0(f0s), dtype), _as(cc, dtype), _as(fv, dtype),
                    fs, lframe, o["alpha"], o["htsscale"], options, int(xs.shape[0]),
                    float(fperiod) if fperiod else None)


@_table_options("d", factors=True)
@_table_defaults("d")
def synthesize(source=None, /, cc=None, fv=None, fs=None, *, f0=None, lf0=None, lframe=...,
               fperiod=..., wavnorm=..., alpha=..., htsscale=None, aligned=False,
               dtype=np.float64, **factors):
    """Synthesise speech from f0, cepstra and maximum voiced frequency, as ``zubdecoder`` does.

    Parameters
    ----------
    source : Analysis, or array_like, shape (frames,)
        An analysis (of :func:`analyze` or :func:`load`): its streams, rate, frame shift,
        warping and scaling, and an option that contradicts them is refused. Or f0 in Hz,
        0 for unvoiced frames, with ``cc``, ``fv`` and ``fs`` (or give ``f0=`` or ``lf0=``).
    f0, lf0 : array_like, shape (frames,), optional
        With an analysis: a new pitch contour in Hz (or in log-f0) frame by frame, e.g.
        ``synthesize(a, f0=a.f0 * 1.5)`` or a contour copied from another speaker. Its
        level is kept: the harmonics take the power the analysed ones had on the analysed
        envelope, as for ``fpitch``. Without a contour, ``a.f0`` and ``a.lf0`` must agree
        (an edit of one that the other does not show is refused, never lost).
    cc : array_like, shape (frames, ccord + 1)
        Warped cepstra as the stream files hold them (see ``htsscale``).
    fv : array_like, shape (frames,) or longer, optional
        Maximum voiced frequency in Hz; None: the voicing follows the frame level (c0).
    fs : int
        Sampling rate in Hz of the analysis and of the output, 8000 to 48000; required
        unless an analysis is given.
    lf0 : array_like, shape (frames,), optional
        Log-f0 as the stream files hold it (ln Hz, -1e10 unvoiced), instead of ``f0``:
        ``synthesize(lf0=a.lf0.astype('f4'), cc=a.cc.astype('f4'), fv=a.fv.astype('f4'))``
        gives exactly what ``zubdecoder`` makes of the files (without an analysis).
    lframe : int, optional
        Frame shift of the streams in samples (as analysed), at least 1; default 5 ms.
    fperiod : float
        Frame period in ms of streams analysed on a time-exact grid (``analyze(fperiod=)``),
        for streams given as arrays (0: frames lframe samples apart); an analysis carries
        its own. The output's frames then
        lie on that grid too (times ``fdur``), never whole samples apart.
    fpitch : float
        Pitch factor, 0.25..4. fvpitch : float -- factor on the spread of log-f0 about its
        mean, 0 (flat)..4. fdur : float -- duration factor, 0.25..4; the synthesis shift is
        lframe * fdur cut to whole samples. fwarp : float -- vocal tract, -0.99..0.99
        (positive shortens it). floud, fpfilt, fdrc : float -- loudness (-4..4), postfilter
        (0..1), dynamic range control (0..1), at any rate and alpha. Factors outside their
        range are clamped with a ZubWarning, as the program does.
    wavnorm : int
        1: scale the output so that its peak is 0.99.
    alpha : float, optional
        Warping constant the cepstra were analysed with; default by rate, as analyze.
    htsscale : int, optional
        1 (default, or the analysis'): undo the analysis' scaling of the cepstra first; 0:
        use them as given.
    aligned : bool
        False (default): the output as ``zubdecoder`` writes it, a frame later than the
        input (frame t centred on sample (t + 1) lframe'). True: as ``--align=1`` writes it,
        sample i standing for sample i of the signal analysed (i lframe' / lframe with
        ``fdur``) and as long as that signal (``a.samples``, scaled by ``fdur``), so that it
        can be scored against the input or its labels without a shift; without the length
        (streams given as arrays, or an older description) frames * lframe' samples.
    dtype : float64 or float32
        Type of the returned samples.

    Returns
    -------
    ndarray, shape (lframe' * (frames + 1) + 1,), of dtype
        Speech on the scale +-1 (lframe' the synthesis shift), not clipped: ``to_int16(y)``
        gives the 16-bit samples of the program's file, clipping what lies beyond. With
        ``aligned=True``, of the length said there.

    Raises
    ------
    ValueError, TypeError
        For streams of mismatched frame counts or with values no analysis writes (the same
        refusals as ``zubdecoder``, naming the array and frame), and options out of range.
    """
    analysed = None  # the analysed log-f0 track, when a new contour is given with it
    samples = None  # the length analysed, when known
    if isinstance(source, Analysis):
        # The analysis says what its streams are; an option that says otherwise is a mistake.
        a = source
        if cc is not None or fv is not None:
            raise TypeError("give an analysis alone (with f0= or lf0= for a new contour), or "
                            "its streams, not both")
        if f0 is not None and lf0 is not None:
            raise TypeError("give one new contour: f0 (Hz) or lf0 (log-f0), not both")
        for name, given, recorded in (("fs", fs, a.fs), ("lframe", lframe, a.lframe),
                                      ("alpha", alpha, a.alpha), ("htsscale", htsscale, a.htsscale),
                                      ("fperiod", fperiod or None, a.fperiod)):
            if given is not None and recorded is not None and given != recorded:
                raise ValueError(f"{name}={given} contradicts the analysis, made with "
                                 f"{name}={recorded}")
        _one_pitch(a, "synthesize(a, f0=new)")
        cc, fv, fs, lframe, htsscale = a.cc, a.fv, a.fs, a.lframe, a.htsscale
        samples, fperiod = a.samples, a.fperiod or 0.0
        if f0 is None and lf0 is None:
            lf0 = a.lf0
        else:
            analysed = _track(a.lf0, "a.lf0", None)
        if a.alpha is not None:
            alpha = a.alpha
    elif source is not None:
        if f0 is not None:
            raise TypeError("give f0 once: as the first argument or as f0=")
        f0 = source
    if htsscale is None:
        htsscale = int(_row("htsscale", "d")["default"])
    fs = _fs(fs)
    dtype = _dtype(dtype)
    if (f0 is None) == (lf0 is None):
        raise TypeError("give exactly one of f0 (Hz) and lf0 (log-f0 stream values)")
    if cc is None:
        raise TypeError("cc is required: cepstra of shape (frames, ccord + 1)")
    c = _cepstra(cc)
    frames = c.shape[0]
    if frames == 0:
        raise ValueError("cc has no frames")
    track, tname = (lf0, "lf0") if lf0 is not None else (f0, "f0")
    if np.ndim(track) == 1 and np.shape(track)[0] != frames:
        raise ValueError(f"{tname} has {np.shape(track)[0]} frames and cc {frames}: the streams "
                         f"of one analysis have a row each per frame (was one of them cut?)")
    if lf0 is not None:
        logf0 = _track(lf0, "lf0", frames)
    else:
        hz = _track(f0, "f0", frames)
        _check_f0(hz, "f0", fs, "log-f0? pass it as lf0=")
        logf0 = _core.f02lf0(hz)
    v = None
    if fv is not None:
        v = _track(fv, "fv", None)
        if v.shape[0] < frames:
            raise ValueError(f"fv has {v.shape[0]} frames, fewer than the {frames} of cc")
        v = np.ascontiguousarray(v[:frames])
    (alpha,) = _defaults(fs, alpha=alpha)
    period, lframe, fperiod = _grid(fs, lframe, fperiod, "d")
    wavnorm = _option("wavnorm", wavnorm, "d")
    o = {name: _option(name, value, "d") for name, value in (
        ("lframe", lframe), ("alpha", alpha), ("htsscale", htsscale))}
    # The factors go as given: the library clamps them, cuts the shift to whole samples and
    # warps the vocal tract as the synthesis program does, and says what it changed.
    factors = {name: _real(name, value) for name, value in factors.items()}
    if not isinstance(aligned, (bool, np.bool_)) and aligned not in (0, 1):
        raise TypeError(f"aligned must be True or False, got {aligned!r}")
    if aligned and samples is not None and _signal_frames(int(samples), period)[0] != frames:
        raise ValueError(f"a.samples = {samples} is not the length of a signal of {frames} "
                         f"frames of {period:g} samples")
    y, changes, problem = _core.synthesise(logf0, c, v, float(fs), **o, factors=factors,
                                           analysedlf0=analysed,
                                           aligned=(int(samples or 0) if aligned else -1),
                                           period=float(period) if fperiod else 0.0)
    if problem is not None:
        raise _refused(problem, fs, {"analysedlf0": "a.lf0"})
    for change in changes:
        warnings.warn(change, ZubWarning, stacklevel=2)
    peak = float(np.max(np.abs(y))) if y.size else 0.0
    if peak > _ABSURD_PEAK and not wavnorm:
        hint = (": with htsscale=0 the cepstra are taken as unscaled, but cepstra as analyze "
                "and the stream files give them (c0 + 5, c1.. doubled) need htsscale=1"
                if not o["htsscale"] else ": are the cepstra of this rate and alpha?")
        warnings.warn(f"the output peaks at {peak:.3g} times full scale{hint}", ZubWarning,
                      stacklevel=2)
    if wavnorm:
        y = _core.normalised(y)
    return _as(y, dtype)


class StreamFrames(NamedTuple):
    """Frames given by :meth:`AnalysisStream.push`: ``f0`` (Hz, 0 unvoiced) and ``lf0``
    (ln Hz, LOGF0_UNVOICED) (frames,), ``cc`` (frames, ccord + 1), ``fv`` (frames,), as
    :func:`analyze` gives them."""

    f0: np.ndarray
    lf0: np.ndarray
    cc: np.ndarray
    fv: np.ndarray


class AnalysisReference(NamedTuple):
    """What the pitch tracker weighs each frame against that only the whole signal tells
    (:func:`analysis_reference`): ``peak``, the band-filtered signal's largest magnitude;
    for the cross-correlation tracker (``f0meth=1``) also ``loudest``, the largest
    root-mean-square of a frame's 10 ms window, and ``whitefloor``, the energy of a white
    noise floor under its run checks' window (0.0 where the floor is not white)."""

    peak: float
    loudest: float
    whitefloor: float


@_table_options("c", streamed=True)
def analysis_reference(x, fs, **options):
    """What the analysis of x weighs each frame against (the whole signal's, zero filled
    and band filtered as the pitch tracker sees it), as an :class:`AnalysisReference`: given
    to :class:`AnalysisStream` with the same options as ``reference=``, it makes the
    stream's frames :func:`analyze`'s bit for bit. Audio as :func:`analyze` takes it, whole:
    the references of a long file's blocks do not make the file's (its filters and
    percentiles span blocks)."""
    fs = _fs(fs)
    xs = _signal(x)
    o, _period = _analysis_options(fs, options)
    return AnalysisReference(*(float(v) for v in _core.analysisreference(xs, float(fs), o)))


def analysis_peak(x, fs, *, zfill=None):
    """The peak the analysis compares each frame's loudness with (the whole signal's, zero
    filled and band filtered as the autocorrelation tracker sees it): given to
    :class:`AnalysisStream` as ``peak=``, it makes the stream's frames :func:`analyze`'s bit
    for bit. :func:`analysis_reference` gives it for either tracker."""
    return analysis_reference(x, fs, zfill=zfill).peak


class AnalysisStream:
    """Analysis as the samples come: for live input (a voice changer fed by a sound card)
    and for recordings of any length in bounded memory.

    ``stream = AnalysisStream(fs, ccord=..., f0min=..., ...)`` takes :func:`analyze`'s
    options (``f0acc`` refines each frame once its voicing is final, two frames later);
    ``frames = stream.push(block)`` with any number of samples returns the frames now final
    (:class:`StreamFrames`), ``stream.finish()`` the rest. Joined, they are ``analyze``'s
    frames bit for bit when ``reference`` is the signal's :func:`analysis_reference` (with
    the same options; for the autocorrelation tracker ``peak=analysis_peak(x, fs)`` does
    too); live input has nothing to know beforehand (``reference=None``): each frame's
    loudness is then weighed against the loudest sample (and frame) so far, and frames
    before the loudest one may differ (92-100 % of the frames of the bundled recordings
    are identical). The cross-correlation tracker (``f0meth=1``) also holds each voiced
    run until it ends (at most 2000 frames) to judge it whole, as ``analyze`` does.
    ``lookahead`` bounds how many
    frames the pitch path search may hold back before it decides (default 40: 200 ms at
    5 ms). Latency: the band filter's (up to 96 ms at 16 kHz), the pitch window's half,
    until the path search decides, and the voicing's two frames: 65 to 190 ms at 16 kHz.
    ``live=True`` trades the batch analysis's values for a lag a listener does not hear
    (under 60 ms at 16 and 48 kHz; 65 with ``f0meth=1``, whose voiced frames are then
    judged by their run so far): a band filter an eighth as long, no short voiced run
    held back to be judged, and a look-ahead of 1 frame by default; its frames then
    differ from ``analyze``'s (docs/speed.md gives how much). Samples are taken as
    ``analyze`` takes them; a block with NaN raises ValueError naming the sample.
    """

    @_table_options("c", streamed=True)
    def __init__(self, fs, *, lookahead=None, reference=None, peak=None, live=False,
                 dtype=np.float64, **options):
        fs = _fs(fs)
        o, _period = _analysis_options(fs, options)
        fperiod = o["fperiod"]
        live = _switch("live", live)
        if lookahead is None:
            lookahead = int(_core.LIVE_LOOKAHEAD if live else _core.DEFAULT_LOOKAHEAD)
        lookahead = _integer("lookahead", lookahead, 1, 100000)
        if peak is not None and not (np.isfinite(peak) and peak >= 0):
            raise ValueError(f"peak={peak!r} is no peak: give analysis_peak(x, fs) or None")
        if peak is not None and reference is not None:
            raise ValueError("give reference= or peak=, not both")
        if peak is not None:
            if o["f0meth"] != 0:
                raise ValueError("peak= is the autocorrelation tracker's: give "
                                 "reference=analysis_reference(x, fs, f0meth=1, ...)")
            reference = (peak, 0.0, 0.0)
        elif reference is not None:
            values = tuple(float(v) for v in reference)
            if len(values) != 3 or not all(np.isfinite(v) and v >= 0 for v in values):
                raise ValueError(f"reference={reference!r} is no reference: give "
                                 "analysis_reference(x, fs, ...) or None")
            reference = values
        self.fs, self.ccord, self.lframe = fs, o["ccord"], o["lframe"]
        self.alpha, self.htsscale = o["alpha"], o["htsscale"]
        self.fperiod = float(fperiod) if fperiod else None
        self._dtype = _dtype(dtype)
        self._core = _core.AnalysisStream(float(fs), o, lookahead, reference, bool(live))

    @property
    def samples(self):
        """Samples pushed so far."""
        return self._core.samples

    @property
    def filled(self):
        """Whether a run of identical samples got faint noise (as ``analyze`` warns)."""
        return self._core.filled

    def _frames(self, result):
        f0, cc, fv = result
        return StreamFrames(_as(f0, self._dtype), _as(_core.f02lf0(f0), self._dtype),
                            _as(cc, self._dtype), _as(fv, self._dtype))

    def push(self, x):
        """Samples in (1-D, as ``analyze`` takes them), the frames now final out."""
        a = np.asarray(x)
        if a.size == 0:
            return self._frames(self._core.push(np.zeros(0)))
        return self._frames(self._core.push(_signal(a)))

    def finish(self):
        """After the last samples: the rest of the frames."""
        return self._frames(self._core.finish())


class SynthesisStream:
    """Synthesis as the frames come: for live use (a voice changer fed by an analysis or a
    model frame by frame) and for outputs of any length in bounded memory.

    ``stream = SynthesisStream(a, fpitch=1.2)`` (an :class:`Analysis`: its rate, order, frame
    grid, warping and scaling) or ``SynthesisStream(fs=..., ccord=..., lframe=...,
    fperiod=..., alpha=..., htsscale=...)``; then ``y = stream.push(lf0, cc, fv)`` with any
    number of frames (as the stream files hold them: log-f0, cepstra (frames, ccord + 1),
    maximum voiced frequency) returns the samples now final, and ``stream.finish()`` the
    rest. Joined, they are ``synthesize``'s samples bit for bit. Latency: after frame t,
    every sample before frame t's centre is given (one frame shift held back); memory does
    not grow with the length. Factors: fpitch, fwarp, fdur, fpfilt, floud as for
    ``synthesize`` (clamped with a ZubWarning); an edited contour comes with its analysed
    track, ``push(lf0, cc, fv, analysed_lf0=...)``. fvpitch and fdrc read the whole
    utterance and are not offered; nor is synthesis without the voicing stream.
    ``aligned=True`` gives ``synthesize(..., aligned=True)``'s samples instead: output sample
    i stands for input sample i, so that the frame shift the synthesis lags by is not
    added (a voice changer's output then lags its input by the analysis's delay alone);
    ``finish(samples=n)`` ends it at the length of the n samples analysed (without n, at
    frames times the frame period).
    """

    @_table_options("d", factors=True, streamed=True)
    def __init__(self, source=None, /, *, fs=None, ccord=None, lframe=None, fperiod=0.0,
                 alpha=None, htsscale=None, aligned=False, dtype=np.float64, **factors):
        if isinstance(source, (Analysis, AnalysisStream)):
            a = source
            for name, given, recorded in (("fs", fs, a.fs), ("ccord", ccord, a.ccord),
                                          ("lframe", lframe, a.lframe), ("alpha", alpha, a.alpha),
                                          ("htsscale", htsscale, a.htsscale),
                                          ("fperiod", fperiod or None, a.fperiod)):
                if given is not None and recorded is not None and given != recorded:
                    raise ValueError(f"{name}={given} contradicts the analysis, made with "
                                     f"{name}={recorded}")
            fs, ccord, lframe, alpha, htsscale = a.fs, a.ccord, a.lframe, a.alpha, a.htsscale
            fperiod = a.fperiod or 0.0
        elif source is not None:
            raise TypeError("give an Analysis, or the streams' fs, ccord and frame grid")
        if ccord is None:
            raise TypeError("ccord is required: the cepstral order of the frames to come")
        fs = _fs(fs)
        if htsscale is None:
            htsscale = int(_row("htsscale", "d")["default"])
        (alpha,) = _defaults(fs, alpha=alpha)
        period, lframe, fperiod = _grid(fs, lframe, fperiod, "d")
        o = {name: _option(name, value, "d") for name, value in (
            ("lframe", lframe), ("alpha", alpha), ("htsscale", htsscale))}
        ccord = _integer("ccord", ccord, 0, int(_core.MAX_CC_ORDER))
        self._dtype = _dtype(dtype)
        self._cols = ccord + 1
        self._fs = fs
        factors = {name: _real(name, value) for name, value in factors.items()}
        self._core = _core.SynthesisStream(
            float(fs), ccord, o["lframe"], float(period) if fperiod else 0.0, float(o["alpha"]),
            bool(o["htsscale"]), factors)
        for change in self._core.warnings():
            warnings.warn(change, ZubWarning, stacklevel=2)
        self._aligned = bool(_switch("aligned", aligned))
        self._made = self._sent = 0  # samples of the synthesis, and of them given

    @property
    def frames(self):
        """Frames pushed so far."""
        return self._core.frames

    def _give(self, y, samples=None):
        """y, the synthesis' next samples, as the stream gives them: aligned, without those
        before the aligned span and, at the end (samples: its length or 0), those after."""
        start = self._made
        self._made += y.size
        if not self._aligned:
            return y
        first, length = self._core.aligned(0 if samples is None else samples)
        y = y[max(0, first - start):]
        if samples is not None:
            y = y[:max(0, length - self._sent)]
        self._sent += y.size
        return y

    def push(self, lf0, cc, fv, *, analysed_lf0=None):
        """Frames in, the samples now final out: ndarray (samples,) of the stream's dtype."""
        lf0 = np.ascontiguousarray(np.atleast_1d(lf0), dtype=np.float64)
        c = np.ascontiguousarray(np.asarray(cc, dtype=np.float64).reshape(-1, self._cols))
        v = np.ascontiguousarray(np.atleast_1d(fv), dtype=np.float64)
        if not (lf0.ndim == 1 and lf0.shape[0] == c.shape[0] == v.shape[0]):
            raise ValueError(f"lf0, cc and fv must hold the same frames: {lf0.shape[0]}, "
                             f"{c.shape[0]} and {v.shape[0]} (cc of {self._cols} values a frame)")
        ref = None
        if analysed_lf0 is not None:
            ref = np.ascontiguousarray(np.atleast_1d(analysed_lf0), dtype=np.float64)
            if ref.shape != lf0.shape:
                raise ValueError(f"analysed_lf0 has {ref.shape[0]} frames and lf0 {lf0.shape[0]}")
        return _as(self._give(self._core.push(lf0, c.reshape(-1), v, ref)), self._dtype)

    def finish(self, samples=None):
        """After the last frame: the rest of the output, ndarray (samples,); aligned, up to
        the length of the samples analysed (an int; None: frames times the frame period)."""
        if samples is not None:
            samples = _integer("samples", samples, 0, 2**32 - 1)
        return _as(self._give(self._core.finish(), 0 if samples is None else samples),
                   self._dtype)


# A peak this many times full scale (12 dB above it) is no speech level: the synthesis of
# streams of another scaling or rate, said rather than returned in silence.
_ABSURD_PEAK = 4.0


def _one_pitch(a, way):
    """Refuses an analysis whose f0 and lf0 disagree: one of them was edited, and which one
    is meant cannot be told."""
    single = np.float32 in (np.asarray(a.f0).dtype, np.asarray(a.lf0).dtype)
    f0, lf0 = np.asarray(a.f0, dtype=np.float64), np.asarray(a.lf0, dtype=np.float64)
    if f0.shape != lf0.shape:
        raise ValueError(f"a.f0 has {f0.shape[0]} frames and a.lf0 {lf0.shape[0]}")
    derived = _core.lf02f0(np.ascontiguousarray(lf0))
    # exp of a logarithm agrees to a few units of the arrays' last place (float32: 1.2e-7).
    differs = ~np.isclose(f0, derived, rtol=1e-6 if single else 1e-9, atol=0)
    if differs.any():
        k = int(np.argmax(differs))
        raise ValueError(
            f"a.f0 and a.lf0 disagree from frame {k} (f0 {f0[k]:g} Hz, lf0 {lf0[k]:g} gives "
            f"{derived[k]:g} Hz): one was edited and the other not; give the new contour as "
            f"{way}, or make both agree with a.with_f0(new)")


# --- The stages on their own ------------------------------------------------------------------


@_table_defaults("c")
def pitch(x, fs, *, lframe=..., fperiod=..., f0min=..., f0max=..., f0meth=..., dtype=np.float64):
    """Track f0: returns ndarray (frames,) of dtype (float64 or float32), Hz, 0 for unvoiced
    frames.

    The autocorrelation tracker (``f0meth=0``) or the cross-correlation one (``f0meth=1``),
    with their path search, on x as given (no noise fill). Options as for :func:`analyze`.
    """
    dtype = _dtype(dtype)
    fs = _fs(fs)
    xs = _signal(x)
    lframe = _grid(fs, lframe, fperiod)[0]
    f0min, f0max = _pitch_range(f0min, f0max, fs)
    f0meth = _option("f0meth", f0meth)
    return _as(_core.pitch(xs, float(fs), lframe=lframe, f0min=f0min, f0max=f0max,
                           f0meth=f0meth), dtype)


@_table_defaults("c")
def voicing(x, f0, fs, *, lframe=..., fperiod=..., dtype=np.float64):
    """Maximum voiced frequency per frame: ndarray (frames,) of dtype, Hz (0 unvoiced).

    f0 : array_like (frames,) Hz, 0 for unvoiced frames, on the frame grid of ``lframe``.
    """
    fs = _fs(fs)
    xs = _signal(x)
    lframe = _grid(fs, lframe, fperiod)[0]
    f = _track(f0, "f0", *_signal_frames(xs.shape[0], lframe))
    _check_f0(f, "f0", fs)
    return _as(_core.voicing(xs, f, float(fs), lframe=lframe), _dtype(dtype))


@_table_defaults("c")
def refine_pitch(x, f0, fv=None, fs=None, *, lframe=..., fperiod=..., f0min=..., f0max=...,
                 f0acc=1, f0meth=..., dtype=np.float64):
    """Refine f0 by ``f0acc`` quasi-harmonic passes (1..5); returns a refined copy (Hz).

    fv : array_like (frames,) Hz or None -- limits the harmonics used (4500 Hz when None).
    f0meth : int -- the refinement :func:`analyze` runs after that tracker: 0 the classic
        one (3-period frames, weights sqrt|a_k|), 1 the precise one (6-period frames,
        each harmonic weighed by the precision of its estimate).
    """
    fs = _fs(fs)
    xs = _signal(x)
    lframe = _grid(fs, lframe, fperiod)[0]
    frames, source = _signal_frames(xs.shape[0], lframe)
    f = _track(f0, "f0", frames, source)
    _check_f0(f, "f0", fs)
    v = None if fv is None else _track(fv, "fv", frames, source)
    f0min, f0max = _pitch_range(f0min, f0max, fs)
    # A refinement asked for runs at least one pass.
    f0acc = _integer("f0acc", f0acc, 1, int(_row("f0acc")["hi"]))
    f0meth = _option("f0meth", f0meth)
    return _as(_core.refine(xs, f, v, float(fs), lframe=lframe, f0min=f0min, f0max=f0max,
                            f0acc=f0acc, f0meth=f0meth), _dtype(dtype))


@_table_defaults("c")
def cepstrum(x, f0, fs, *, lframe=..., fperiod=..., ccord=..., ccmeth=..., alpha=...,
             htsscale=..., dtype=np.float64):
    """Warped cepstra from a given f0 track by one method: ndarray (frames, ccord + 1).

    Scaled as the stream files hold them, as :func:`analyze` returns them (``htsscale=0``:
    unscaled); options as for :func:`analyze`.
    """
    fs = _fs(fs)
    xs = _signal(x)
    ccord, alpha = _defaults(fs, ccord=ccord, alpha=alpha)
    o = {name: _option(name, value) for name, value in (
        ("ccord", ccord), ("ccmeth", ccmeth), ("alpha", alpha), ("htsscale", htsscale))}
    o["lframe"] = _grid(fs, lframe, fperiod)[0]
    f = _track(f0, "f0", *_signal_frames(xs.shape[0], o["lframe"]))
    _check_f0(f, "f0", fs)
    return _as(_core.cepstrum(xs, f, float(fs), **o), _dtype(dtype))


def _nfft(n_fft):
    n = _integer("n_fft", n_fft, 4)
    if n & (n - 1):
        raise ValueError(f"n_fft must be a power of two, got {n}")
    return n


@_table_defaults("c")
def cc2env(cc, fs, *, alpha=..., n_fft=1024, htsscale=..., dtype=np.float64):
    """Log-amplitude envelopes of cepstra on the linear frequency grid of an FFT.

    cc : array_like (frames, ccord + 1) -- cepstra as the files hold them and
        :func:`analyze` returns them (the scaling undone first; htsscale=0: unscaled).
    Returns ndarray (frames, n_fft // 2 + 1), float64: natural-log amplitude at bins
    k * fs / n_fft Hz, in envelope units (a harmonic of amplitude A at f0 lies at
    ln(A / (2 sqrt(f0)))); times 20 / ln(10) for dB.
    """
    fs = _fs(fs)
    (alpha,) = _defaults(fs, alpha=alpha)
    c = _cepstra(cc)
    bad = ~np.isfinite(c)
    if bad.any():
        frame, k = np.argwhere(bad)[0]
        raise ValueError(f"cc frame {frame} holds {c[frame, k]:g} as coefficient {k}")
    return _as(_core.cc2env(c, float(fs), alpha=_option("alpha", alpha), nfft=_nfft(n_fft),
                            htsscale=_option("htsscale", htsscale)), _dtype(dtype))


@_table_defaults("c")
def env2cc(env, fs, *, ccord=..., alpha=..., htsscale=..., dtype=np.float64):
    """Warped cepstra of order ``ccord`` fitted to log-amplitude envelopes (cc2env's inverse).

    fs only chooses the defaults of ccord and alpha (see :func:`rate_defaults`).
    env : array_like (frames, n_fft // 2 + 1) -- natural-log amplitudes on an FFT grid,
        n_fft a power of two. Returns ndarray (frames, ccord + 1), float64, scaled as the
        stream files hold them (htsscale=0: unscaled).
    """
    e = np.asarray(env)
    if e.ndim != 2:
        raise ValueError(f"env must have shape (frames, n_fft // 2 + 1), got {e.shape}")
    _nfft(2 * (e.shape[1] - 1))
    ccord, alpha = _defaults(_fs(fs), ccord=ccord, alpha=alpha)
    e = np.ascontiguousarray(e, dtype=np.float64)
    if not np.isfinite(e).all():
        raise ValueError("env holds NaN or infinite values")
    return _as(_core.env2cc(e, alpha=_option("alpha", alpha), ccord=_option("ccord", ccord),
                            htsscale=_option("htsscale", htsscale)), _dtype(dtype))


def f0_to_lf0(f0):
    """Hz (0 unvoiced) to log-f0 stream values (ln Hz, -1e10 unvoiced), as the programs do."""
    return _core.f02lf0(_track(f0, "f0", None))


def lf0_to_f0(lf0):
    """Log-f0 stream values (-1e10 unvoiced) to Hz (0 unvoiced), as the programs do."""
    return _core.lf02f0(_track(lf0, "lf0", None))


# --- Files ------------------------------------------------------------------------------------


def _path(path):
    """A file path for the library: bytes as the file system holds them, so that any name,
    UTF-8 or not, reaches the file; a NUL byte, which would cut the name short, is refused."""
    p = os.fsencode(path)
    if b"\0" in p:
        raise ValueError(f"the path {os.fsdecode(p)!r} holds a NUL byte")
    return p


def _shown(path):
    """A path as messages show it."""
    return os.fsdecode(path)


def read_stream(path, ccord=None):
    """A parameter stream file (headerless little-endian float32) as float64.

    ccord : int, optional -- reshape to (frames, ccord + 1) for a cepstral stream.
    Raises OSError with the reason when the file cannot be read (a named pipe or a device
    is refused at once, never waited on) or holds no value, ValueError when its length is
    not a whole number of frames of ccord + 1.
    """
    v, reason = _core.readstream(_path(path))
    if v is None:
        raise OSError(f"could not open {_shown(path)}: {reason}")
    if ccord is not None:
        cols = _integer("ccord", ccord, 0, 2000) + 1
        if v.shape[0] % cols:
            raise ValueError(f"{_shown(path)} holds {v.shape[0]} values, not a whole number "
                             f"of frames of {cols}")
        v = v.reshape(-1, cols)
    return v


def write_stream(path, values):
    """Write values (any shape, frames first) as a stream file of little-endian float32.

    The file is written under a temporary name and renamed when complete, so a failed write
    never leaves a truncated file where a good one stood. Raises OSError on failure.
    """
    if not _core.writestream(_path(path), _stream_values(values)):
        raise OSError(f"could not create {_shown(path)}")


def _stream_values(values, name="values"):
    a = np.asarray(values)
    if a.dtype.kind not in "fiu":
        raise TypeError(f"{name} must be a real array, got dtype {a.dtype}")
    a = np.ascontiguousarray(a, dtype=np.float64).reshape(-1)
    if a.size == 0:
        raise ValueError(f"{name} is empty: a stream file holds at least one value")
    # The file holds float32: NaN, infinities and values beyond its range would be stored
    # as values no reader takes.
    bad = ~(np.abs(a) <= np.finfo(np.float32).max)
    if bad.any():
        i = int(np.argmax(bad))
        raise ValueError(f"{name} holds {int(bad.sum())} NaN, infinite or beyond-float32 "
                         f"values, the first at index {i} ({a[i]:g})")
    return a


def _description_path(base):
    return _path(base) + b".json"  # base.cc's description


def save(a, base, *, input=None, input_fs=None, duration=None):
    """Write an analysis as the programs' files: ``base.lf0``, ``base.cc``, ``base.fv`` (when
    it has one) and ``base.json``, the description that ``zubdecoder`` and :func:`load`
    read (rate, frame shift, order, warping, scaling, frames, options).

    input, input_fs, duration : optional -- the analysed file's name, its own rate and its
        length in seconds, for the description (what ``zubcoder`` records).
    The files are written as a set: each under a temporary name, and renamed only once all
    are complete, so that a failure leaves every earlier file of that name as it was.
    Raises OSError on failure.
    """
    if not isinstance(a, Analysis):
        raise TypeError(f"a must be an Analysis (of analyze or load), got {type(a).__name__}")
    _describable(a)
    _one_pitch(a, "a.with_f0(new) before saving")
    base = os.fsdecode(base)  # str, any name (undecodable bytes kept as escapes)
    streams = [(_path(base + ".lf0"), _stream_values(a.lf0, "lf0")),
               (_path(base + ".cc"), _stream_values(a.cc, "cc"))]
    if a.fv is not None:
        streams.append((_path(base + ".fv"), _stream_values(a.fv, "fv")))
    frames = int(np.shape(a.lf0)[0])
    if a.samples is not None and (int(a.samples) < 1 or
                                  _signal_frames(int(a.samples), a.period)[0] != frames):
        raise ValueError(f"a.samples = {a.samples} is not the length of a signal of {frames} "
                         f"frames of {a.period:g} samples")
    d = _description(a.fs, a.lframe, a.ccord, a.alpha, a.htsscale, a.fv is not None,
                     a.fperiod, a.options, input, input_fs)
    d.frames = frames
    d.samples = 0 if a.samples is None else int(a.samples)
    d.duration = float(0.0 if duration is None else duration)
    # Two writers of one name at once would interleave their renames into a mixed set:
    # within this process they take turns (across processes, write to names of their own).
    with _writing(base):
        failed = _core.writeset(streams, _description_path(base), d)
    _refuse_unwritten(failed)


def _description(fs, lframe, ccord, alpha, htsscale, hasfv, fperiod, options, input, input_fs):
    """The description of an analysis but for its frames, samples and duration."""
    d = _core.Description()
    d.program = f"zub {__version__} (Python)"
    d.fs, d.lframe, d.ccord = float(fs), int(lframe), int(ccord)
    d.alpha, d.htsscale, d.hasfv = float(alpha), bool(htsscale), bool(hasfv)
    d.fperiod = float(fperiod) if fperiod else 0.0
    d.input = "" if input is None else os.fsencode(input).decode("utf-8", "replace")
    d.inputrate = float(fs if input_fs is None else input_fs)
    d.options = {k: float(v) for k, v in (options or {}).items()}
    return d


def _refuse_unwritten(failed):
    """OSError naming the file of a set that could not be written (None: all written)."""
    if failed is None:
        return
    folder = os.path.dirname(os.fsdecode(failed)) or "."
    why = (f": the folder {folder} does not exist" if not os.path.isdir(folder) else
           f": the folder {folder} is not writable" if not os.access(folder, os.W_OK) else
           "")
    raise OSError(f"could not create {_shown(failed)}{why}")


# Audio files longer than this (s) are analysed as the samples come (_analyze_file), as
# zubcoder analyses them.
_STREAMED_SECONDS = float(_core.STREAMED_SECONDS)


@_table_options("c", streamed=True)
def _analyze_file(path, base, *, channel=0, fs=None, lookahead=None, whole_if_forced=True,
                  **options):
    """The analysis of the audio file at path, at its own rate, into the files of base as
    :func:`save` writes them (resampled to fs as it is read, when given), in memory that
    does not grow with the file's length but for
    16 bytes a frame: the file is read twice, a block at a time, and the cepstra written as
    their frames are final. The files are those of ``save(analyze(x, fs, **options), base)``
    byte for byte (the options of :class:`AnalysisStream`) but for the description's
    program; where the pitch search gave frames before its paths met (within lookahead
    frames, zubcoder's --lookahead) and whole_if_forced, nothing is written and None
    returned: analyse the file whole. Else a dict of the analysis without its arrays but f0
    (Hz): fs, lframe, ccord, alpha, htsscale, options, samples (at the file's own rate),
    own (its rate), announced, filled, forced
    (the frames the look-ahead decided). ValueError for a file that cannot be analysed,
    OSError for files that cannot be written."""
    own, announced = _core.probeaudio(os.fsencode(path), int(channel))
    if not own:
        raise ValueError(f"could not read {_shown(path)}: {announced}")
    fs = _fs(own if fs is None else fs)
    o, _period = _analysis_options(fs, options)
    described = {r["name"]: o[r["name"]] for r in _TABLE if r["described"] and r["member"]}
    described.update(f0load=0, channel=int(channel))
    d = _description(fs, o["lframe"], o["ccord"], o["alpha"], o["htsscale"], True,
                     o["fperiod"], described, os.fsdecode(path), own)
    base = os.fsdecode(base)
    paths = [_path(base + ".lf0"), _path(base + ".cc"), _path(base + ".fv")]
    with _writing(base):
        got = _core.analysefileset(os.fsencode(path), int(channel), float(fs), o, paths,
                                   _description_path(base), d,
                                   int(_option("lookahead", _row("lookahead")["default"]
                                               if lookahead is None else lookahead)),
                                   bool(whole_if_forced))
    if got is None:
        return None
    _refuse_unwritten(got["failed"])
    return dict(fs=fs, lframe=o["lframe"], ccord=o["ccord"], alpha=o["alpha"],
                htsscale=o["htsscale"], options=described, f0=got["f0"],
                samples=got["samples"], own=own, announced=got["announced"],
                filled=got["filled"],
                forced=got["forced"])


def _synthesize_file(base, out, *, wavfloat=0, aligned=False, **factors):
    """The synthesis of the described streams of base (as :func:`save` writes them, with a
    voicing stream) into the WAV file out, frame by frame, in memory that does not grow
    with their length but for 16 bytes a frame: the bytes of ``write_wav(out,
    synthesize(load(base), aligned=aligned, **factors), fs, wavfloat=wavfloat)``, for the
    factors that the streams take (fvpitch 1, fdrc 0, no normalising). (samples written,
    samples clipped), the plan's changes said as ZubWarnings; ValueError for streams that
    cannot be synthesised, OSError for a file that cannot be written."""
    base = os.fsdecode(base)
    d = _core.readdescription(_description_path(base))
    if d is None:
        raise ValueError(f"{_shown(base + '.cc')} has no description")
    fs = _fs(d.fs)
    period, lframe, fperiod = _grid(fs, d.lframe, d.fperiod or 0.0, "d")
    o = {name: _option(name, value, "d") for name, value in (
        ("lframe", lframe), ("alpha", d.alpha), ("htsscale", int(d.htsscale)))}
    factors = {name: _real(name, value) for name, value in factors.items()}
    written, clipped, changes = _core.synthesisefile(
        _path(base + ".lf0"), _path(base + ".cc"), _path(base + ".fv"), _path(out), float(fs),
        int(d.ccord), int(o["lframe"]), float(period) if fperiod else 0.0, float(o["alpha"]),
        bool(o["htsscale"]), factors, int(d.samples or 0) if aligned else -1, bool(wavfloat))
    for change in changes:
        warnings.warn(change, ZubWarning, stacklevel=2)
    return written, clipped


_writers_lock = threading.Lock()
_writers = {}  # real path of a base name -> [lock, users]


@contextlib.contextmanager
def _writing(base):
    """Holds the writing of the files of base against other threads of this process."""
    key = os.path.realpath(base)
    with _writers_lock:
        entry = _writers.setdefault(key, [threading.Lock(), 0])
        entry[1] += 1
    try:
        with entry[0]:
            yield
    finally:
        with _writers_lock:
            entry[1] -= 1
            if entry[1] == 0:
                del _writers[key]


def _describable(a):
    """Refuses, with the reason, an analysis whose files load and zubdecoder would refuse."""
    _fs(a.fs)
    _integer("lframe", a.lframe, 1)
    if a.alpha is None or not abs(float(a.alpha)) < 1:
        raise ValueError(f"the analysis's warping constant alpha={a.alpha!r} is not a number "
                         f"between -1 and 1")
    _switch("htsscale", a.htsscale)
    cc = np.asarray(a.cc)
    if cc.ndim != 2:
        raise ValueError(f"cc must be 2-D (frames, ccord + 1), got shape {cc.shape}")
    counts = {"lf0": np.shape(a.lf0)[0] if np.ndim(a.lf0) else 1, "cc": cc.shape[0]}
    if a.fv is not None:
        counts["fv"] = np.shape(a.fv)[0] if np.ndim(a.fv) else 1
    if len(set(counts.values())) != 1:
        raise ValueError("the streams' frame counts disagree: " +
                         ", ".join(f"{k} {v}" for k, v in counts.items()))


def load(base):
    """Read the programs' files of one analysis (``base.lf0``, ``.cc``, ``.fv`` and the
    description ``base.json``) into an :class:`Analysis` at the rate, frame shift, warping
    and scaling the description records.

    Raises OSError when a file is missing (a description above all: without one, read the
    streams with :func:`read_stream` and state their rate), ValueError when the description
    cannot be used or does not match the streams.
    """
    base = os.fsdecode(base)  # str, any name (undecodable bytes kept as escapes)
    path = _description_path(base)
    d = _core.readdescription(path)
    stem, suffix = os.path.splitext(base)
    if d is None and suffix in (".lf0", ".cc", ".fv", ".json"):
        # load("utt.cc") for load("utt"): a stream's name is taken for its set's.
        base, path = stem, _description_path(stem)
        d = _core.readdescription(path)
    if d is None:
        raise OSError(f"{_shown(path)} is missing: without a description, read the streams with "
                      f"read_stream and pass their rate as fs")
    lf0 = read_stream(base + ".lf0")
    cc = read_stream(base + ".cc", ccord=d.ccord)
    frames = d.frames
    if lf0.shape[0] != frames or cc.shape[0] != frames:
        raise ValueError(f"{_shown(path)} describes {frames} frames, but {base}.lf0 holds "
                         f"{lf0.shape[0]} and {base}.cc {cc.shape[0]}")
    fv = None
    if d.hasfv:
        fv = read_stream(base + ".fv")
        if fv.shape[0] < frames:
            raise ValueError(f"{base}.fv holds {fv.shape[0]} frames, fewer than {frames}")
        fv = np.ascontiguousarray(fv[:frames])
    options = {k: (int(v) if float(v).is_integer() and k != "f0min" and k != "f0max" else v)
               for k, v in d.options.items()}
    return Analysis(_core.lf02f0(lf0), lf0, cc, fv, int(d.fs), int(d.lframe), d.alpha,
                    int(d.htsscale), options, d.samples or None, d.fperiod or None)


@_table_defaults("c")
def read_audio(path, *, channel=..., fs=None, maxdur=..., dtype=np.float64):
    """An audio file of any kind libsndfile reads (WAV in any layout, AIFF, FLAC, Ogg/Vorbis;
    PCM of 8 to 32 bits or float): returns (x, fs), x float64 (samples,) on +-1.

    channel : int -- 0 averages the channels; c >= 1 takes channel c alone.
    fs : int, optional -- resample to this rate (libsoxr, high quality); default the
        file's own rate. maxdur : float -- the longest file read, in seconds at its own
        rate (an hour by default; a longer one raises OSError, found while reading, so
        that a small file that decodes to days of samples cannot fill the memory).
        dtype : float64 or float32 -- the type of x. Raises OSError with the reason when the file cannot be used, and
        warns (ZubWarning) when it holds fewer samples than its header announces.
    """
    channel = _option("channel", channel)
    maxdur = _option("maxdur", maxdur)
    x, rate, *announced = _core.readaudio(_path(path), channel, float(maxdur))
    if x is None:
        hint = " (maxdur= raises the limit)" if "longest input" in rate else ""
        raise OSError(f"could not open {_shown(path)}: {rate}{hint}")
    if announced and announced[0] > x.shape[0]:
        warnings.warn(f"{_shown(path)} is cut short: {x.shape[0]} of the {announced[0]} "
                      f"samples its header announces are there", ZubWarning, stacklevel=2)
    rate = int(rate)
    if fs is not None:
        fs = _fs(fs)
        if fs != rate:
            x = _core.resample(x, float(rate), float(fs))
        rate = fs
    return _as(x, _dtype(dtype)), rate


read_wav = read_audio  # the name of earlier versions, which read WAV files only


def resample(x, fs_in, fs_out, *, dtype=np.float64):
    """Band-limited resampling (libsoxr, high quality, linear phase, no delay): returns
    ndarray (round(samples * fs_out / fs_in),) of dtype (float64 or float32)."""
    dtype = _dtype(dtype)
    xs = _signal(x)
    fi, fo = _real("fs_in", fs_in), _real("fs_out", fs_out)
    if not (fi > 0 and fo > 0):
        raise ValueError(f"fs_in and fs_out must be positive, got {fi:g} and {fo:g}")
    return _as(_core.resample(xs, fi, fo), dtype)


@_table_defaults("d")
def write_wav(path, y, fs, *, wavnorm=..., wavfloat=...):
    """Write speech (float on +-1) as a mono WAV file at rate fs, as the synthesis program
    does: 16-bit PCM, beyond full scale clipped (wavnorm=1: peak scaled to 0.99 first), or
    with wavfloat=1 32-bit float. Replace-on-success like :func:`write_stream`; raises
    OSError on failure."""
    fs = _integer("fs", fs, 1, 2**31 - 1)
    a = np.asarray(y)
    if a.ndim != 1 or a.dtype.kind != "f":
        raise ValueError(f"y must be 1-D float audio, got shape {a.shape} and dtype {a.dtype}")
    a = np.ascontiguousarray(a, dtype=np.float64)
    if a.size == 0 or a.size > _core.WAV_MAX_SAMPLES:
        raise ValueError(f"y must hold 1 to {_core.WAV_MAX_SAMPLES} samples, got {a.size}")
    bad = ~np.isfinite(a)
    if bad.any():
        i = int(np.argmax(bad))
        raise ValueError(f"y holds {int(bad.sum())} NaN or infinite samples, the first at "
                         f"index {i} ({a[i]})")
    normalise = bool(_option("wavnorm", wavnorm, "d"))
    asfloat = bool(_option("wavfloat", wavfloat, "d"))
    if not _core.writewav(_path(path), a, normalise=normalise, fs=float(fs), asfloat=asfloat):
        raise OSError(f"could not create {_shown(path)}")
    clipped = 0 if normalise or asfloat else int(_core.countclipped(a))
    if clipped:
        warnings.warn(f"{clipped} of the {a.size} samples of {_shown(path)} were clipped to "
                      f"full scale; wavnorm=1 scales the output to fit", ZubWarning, stacklevel=2)


def to_int16(y):
    """The 16-bit samples the WAV writer stores for float samples y: x * 32768 truncated,
    clipped to -32768..32767, NaN as 0. Returns ndarray (samples,), int16."""
    a = np.ascontiguousarray(np.asarray(y, dtype=np.float64).reshape(-1))
    return _core.toint16(a)
