# Type stubs of the zub package: shapes and units are in the docstrings of __init__.py.
# The build writes the keywords the option table gives in place of each "#: options" or
# "#: factors" line (python/scripts/stub.py), as the functions' signatures take them.
from os import PathLike
from typing import NamedTuple, Optional, Sequence, Union

import numpy as np
from numpy.typing import ArrayLike, NDArray

_Path = Union[str, PathLike[str]]
_F64 = NDArray[np.float64]
_Float = Union[NDArray[np.float64], NDArray[np.float32]]  # float64 unless dtype says float32
_DType = Union[type[np.float64], type[np.float32], np.dtype, str]

__version__: str
LOGF0_UNVOICED: float

class ZubWarning(UserWarning): ...

class RateDefaults(NamedTuple):
    lframe: int
    ccord: int
    zfill: int
    alpha: float

def rate_defaults(fs: int) -> RateDefaults: ...

class Analysis(NamedTuple):
    f0: _F64  # (frames,) Hz, 0 unvoiced
    lf0: _F64  # (frames,) ln Hz, -1e10 unvoiced
    cc: _F64  # (frames, ccord + 1)
    fv: Optional[_F64]  # (frames,) Hz
    fs: int
    lframe: int
    alpha: Optional[float] = None
    htsscale: int = 1
    options: Optional[dict[str, float]] = None
    samples: Optional[int] = None  # length of the signal analysed
    fperiod: Optional[float] = None  # ms, a time-exact frame grid
    @property
    def period(self) -> float: ...  # samples
    @property
    def ccord(self) -> int: ...
    @property
    def times(self) -> _F64: ...  # (frames,) s
    def with_f0(self, f0: ArrayLike) -> Analysis: ...
    def with_lf0(self, lf0: ArrayLike) -> Analysis: ...

def analyze(
    x: ArrayLike,
    fs: int,
    *,
    f0: Optional[ArrayLike] = None,
    voicing: bool = True,
    #: options of the analysis
    dtype: _DType = np.float64,
) -> Analysis: ...
def synthesize(
    source: Union[Analysis, ArrayLike, None] = None,
    /,
    cc: Optional[ArrayLike] = None,
    fv: Optional[ArrayLike] = None,
    fs: Optional[int] = None,
    *,
    f0: Optional[ArrayLike] = None,
    lf0: Optional[ArrayLike] = None,
    lframe: Optional[int] = None,
    fperiod: float = 0.0,
    wavnorm: int = 0,
    alpha: Optional[float] = None,
    htsscale: Optional[int] = None,
    aligned: bool = False,
    #: factors of the synthesis
    dtype: _DType = np.float64,
) -> _Float: ...
def pitch(x: ArrayLike, fs: int, *, lframe: Optional[int] = None, fperiod: float = 0.0, f0min: float = 60.0,
          f0max: float = 500.0, f0meth: int = 0, dtype: _DType = np.float64) -> _Float: ...
def voicing(x: ArrayLike, f0: ArrayLike, fs: int, *, lframe: Optional[int] = None, fperiod: float = 0.0,
            dtype: _DType = np.float64) -> _Float: ...
def refine_pitch(x: ArrayLike, f0: ArrayLike, fv: Optional[ArrayLike] = None, fs: Optional[int] = None,
                 *, lframe: Optional[int] = None, fperiod: float = 0.0, f0min: float = 60.0, f0max: float = 500.0,
                 f0acc: int = 1, f0meth: int = 0, dtype: _DType = np.float64) -> _Float: ...
def cepstrum(x: ArrayLike, f0: ArrayLike, fs: int, *, lframe: Optional[int] = None, fperiod: float = 0.0, ccord: Optional[int] = None,
             ccmeth: int = 1, alpha: Optional[float] = None, htsscale: int = 1,
             dtype: _DType = np.float64) -> _Float: ...
def cc2env(cc: ArrayLike, fs: int, *, alpha: Optional[float] = None, n_fft: int = 1024,
           htsscale: int = 1, dtype: _DType = np.float64) -> _Float: ...
def env2cc(env: ArrayLike, fs: int, *, ccord: Optional[int] = None, alpha: Optional[float] = None,
           htsscale: int = 1, dtype: _DType = np.float64) -> _Float: ...
def f0_to_lf0(f0: ArrayLike) -> _F64: ...
def lf0_to_f0(lf0: ArrayLike) -> _F64: ...
def read_stream(path: _Path, ccord: Optional[int] = None) -> _F64: ...
def write_stream(path: _Path, values: ArrayLike) -> None: ...
def save(a: Analysis, base: _Path, *, input: Optional[_Path] = None,
         input_fs: Optional[float] = None, duration: Optional[float] = None) -> None: ...
def load(base: _Path) -> Analysis: ...
def read_audio(path: _Path, *, channel: int = 0, fs: Optional[int] = None,
               maxdur: float = 3600.0, dtype: _DType = np.float64) -> tuple[_Float, int]: ...
def read_wav(path: _Path, *, channel: int = 0, fs: Optional[int] = None,
             maxdur: float = 3600.0, dtype: _DType = np.float64) -> tuple[_Float, int]: ...
def resample(x: ArrayLike, fs_in: float, fs_out: float, *,
             dtype: _DType = np.float64) -> _Float: ...
def write_wav(path: _Path, y: ArrayLike, fs: int, *, wavnorm: int = 0,
              wavfloat: int = 0) -> None: ...
def to_int16(y: ArrayLike) -> NDArray[np.int16]: ...

MIN_RATE: int
MAX_RATE: int
def option_table(program: Optional[str] = None) -> list[dict]: ...
def check_option(name: str, value: Union[int, float], program: str = "analysis") -> Union[int, float]: ...
def option_words(words: Sequence[Union[str, bytes]], program: str = "analysis") -> dict[str, Union[int, float, str]]: ...
def description_path(base: _Path) -> str: ...
def temporary_name(target: _Path, attempt: int = 0) -> str: ...
def temporary_target(name: _Path) -> Optional[tuple[str, int]]: ...

class StreamFrames(NamedTuple):
    f0: _Float
    lf0: _Float
    cc: _Float
    fv: _Float

def analysis_peak(x: ArrayLike, fs: int, *, zfill: Optional[int] = None) -> float: ...

class AnalysisReference(NamedTuple):
    peak: float
    loudest: float
    whitefloor: float

def analysis_reference(
    x: ArrayLike,
    fs: int,
    *,
    #: options of the streamed analysis
) -> AnalysisReference: ...

class AnalysisStream:
    fs: int
    ccord: int
    lframe: int
    alpha: float
    htsscale: int
    fperiod: Optional[float]
    def __init__(
        self,
        fs: int,
        *,
        lookahead: Optional[int] = None,
        reference: Optional[AnalysisReference] = None,
        peak: Optional[float] = None,
        live: bool = False,
        #: options of the streamed analysis
        dtype: _DType = np.float64,
    ) -> None: ...
    @property
    def samples(self) -> int: ...
    @property
    def filled(self) -> bool: ...
    def push(self, x: ArrayLike) -> StreamFrames: ...
    def finish(self) -> StreamFrames: ...

class SynthesisStream:
    def __init__(
        self,
        source: Union[Analysis, AnalysisStream, None] = None,
        /,
        *,
        fs: Optional[int] = None,
        ccord: Optional[int] = None,
        lframe: Optional[int] = None,
        fperiod: float = 0.0,
        alpha: Optional[float] = None,
        htsscale: Optional[int] = None,
        aligned: bool = False,
        #: factors of the streamed synthesis
        dtype: _DType = np.float64,
    ) -> None: ...
    @property
    def frames(self) -> int: ...
    def push(self, lf0: ArrayLike, cc: ArrayLike, fv: ArrayLike, *,
             analysed_lf0: Optional[ArrayLike] = None) -> _Float: ...
    def finish(self, samples: Optional[int] = None) -> _Float: ...
