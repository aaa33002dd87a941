"""The package at other rates and on other files: the programs' bytes at 22.05 and 48 kHz,
files of every kind read as their encodings store them, resampling, float output."""
import pathlib
import subprocess

import numpy as np
import pytest
from required import skip_unless_required

import zub

PROMPT = pathlib.Path("/usr/share/sounds/alsa/Front_Center.wav")  # alsa-utils, 48 kHz speech


def run(*args):
    subprocess.run([str(a) for a in args], check=True, capture_output=True)


def f32(a):
    return np.asarray(a, dtype="<f4").tobytes()


@pytest.fixture(scope="module")
def prompt():
    if not PROMPT.exists():
        skip_unless_required(f"{PROMPT} missing (Debian package alsa-utils)")
    return PROMPT


def test_rate_defaults():
    assert zub.rate_defaults(16000) == (80, 39, 160, 0.42)
    assert zub.rate_defaults(22050) == (110, 49, 221, 0.47)
    assert zub.rate_defaults(48000) == zub.RateDefaults(lframe=240, ccord=59, zfill=480,
                                                        alpha=0.58)
    for fs in (7999, 48001):
        with pytest.raises(ValueError, match="8000 and 48000"):
            zub.rate_defaults(fs)


@pytest.mark.parametrize("fs", [22050, 48000])
def test_the_programs_numbers_at_other_rates(prompt, coder, decoder, tmp_path, fs):
    # The programs analyse at the file's rate (here made by --fs) with the rate's defaults;
    # the package, given the same samples and rate, writes the same bytes.
    run(coder, prompt, tmp_path / "a.lf0", tmp_path / "a.cc", tmp_path / "a.fv", f"--fs={fs}")
    x, rate = zub.read_audio(prompt, fs=fs)
    assert rate == fs and x.size == round(68545 * fs / 48000)
    a = zub.analyze(x, fs)
    d = zub.rate_defaults(fs)
    assert a.lframe == d.lframe and a.cc.shape[1] == d.ccord + 1
    assert f32(a.lf0) == (tmp_path / "a.lf0").read_bytes()
    assert f32(a.cc) == (tmp_path / "a.cc").read_bytes()
    assert f32(a.fv) == (tmp_path / "a.fv").read_bytes()
    run(decoder, tmp_path / "a.lf0", tmp_path / "a.cc", tmp_path / "a.fv", tmp_path / "y.wav",
        f"--fs={fs}", "--fpfilt=0.5", "--floud=1")
    y = zub.synthesize(lf0=np.fromfile(tmp_path / "a.lf0", "<f4"),
                       cc=np.fromfile(tmp_path / "a.cc", "<f4").reshape(a.cc.shape),
                       fv=np.fromfile(tmp_path / "a.fv", "<f4"), fs=fs, fpfilt=0.5, floud=1)
    back, rate = zub.read_audio(tmp_path / "y.wav")
    assert rate == fs
    assert np.array_equal(back, zub.to_int16(y) / 32768.0)


def test_files_of_every_kind(data, tmp_path):
    x, fs = zub.read_audio(data / "cards_001.wav")
    # sox makes the other containers: lossless ones give the same samples back.
    for name, options in [("c.flac", []), ("c.aiff", []), ("c24.wav", ["-b", "24"]),
                          ("cf.wav", ["-e", "floating-point", "-b", "32"])]:
        run("sox", data / "cards_001.wav", *options, tmp_path / name)
        y, rate = zub.read_audio(tmp_path / name)
        assert rate == 16000 and np.array_equal(y, x), name
    # Two channels: averaged, or one taken.
    run("sox", "-M", data / "cards_001.wav", data / "cards_001.wav", tmp_path / "st.wav")
    y, _ = zub.read_audio(tmp_path / "st.wav", channel=2)
    assert np.array_equal(y, x)
    with pytest.raises(OSError, match="it has 2 channels, so channel 3 does not exist"):
        zub.read_audio(tmp_path / "st.wav", channel=3)
    with pytest.raises(OSError, match="not an audio file of a known format"):
        (tmp_path / "t.wav").write_text("words, not sound\n" * 20)
        zub.read_audio(tmp_path / "t.wav")


def test_resample_and_float_output(tmp_path):
    t = np.arange(48000) / 48000
    tone = 0.5 * np.sin(2 * np.pi * 440 * t)
    y = zub.resample(tone, 48000, 16000)
    assert y.shape == (16000,)
    want = 0.5 * np.sin(2 * np.pi * 440 * np.arange(16000) / 16000)
    assert np.max(np.abs(y[2000:14000] - want[2000:14000])) < 1e-4
    zub.write_wav(tmp_path / "f.wav", tone * 3, 48000, wavfloat=1)
    back, fs = zub.read_audio(tmp_path / "f.wav")
    assert fs == 48000 and np.array_equal(back, (tone * 3).astype(np.float32))
    assert (tmp_path / "f.wav").read_bytes()[20] == 3  # IEEE float


def test_a_time_exact_frame_grid_follows_the_labels(coder, tmp_path):
    """fperiod=5 at 44.1 kHz: frame k stands for k 5 ms. On a harmonic voice whose f0 glides
    as a known sine, f0 read at the 5 ms label times agrees within hundredths of a hertz;
    221-sample frames drift 3 ms a second from those labels, which the same measure sees."""
    fs, seconds = 44100, 10
    t = np.arange(fs * seconds) / fs
    f = 180 + 60 * np.sin(2 * np.pi * t / seconds)
    phase = 2 * np.pi * np.cumsum(f) / fs
    x = 0.2 * sum(np.sin(k * phase) / k for k in range(1, 9))
    labels = lambda frames: np.arange(frames) * 0.005  # noqa: E731
    errors = {}
    for name, options in (("grid", dict(fperiod=5)), ("samples", dict())):
        a = zub.analyze(x, fs, f0acc=2, f0meth=1, voicing=False, **options)
        times = labels(a.f0.size)
        inner = (a.f0 > 0) & (times > 8) & (times < seconds - 0.05)
        errors[name] = np.median(np.abs(a.f0 - (180 + 60 * np.sin(2 * np.pi * times / seconds)))[inner])
        if name == "grid":
            assert a.f0.size == 2000 and (a.fperiod, a.period, a.lframe) == (5.0, 220.5, 221)
            assert np.array_equal(np.round(a.times[:4] * fs), [0, 221, 441, 662])
            grid = a
    assert errors["grid"] < 0.02, errors
    assert errors["samples"] > 0.2, errors  # the drift a whole-sample grid has
    # Synthesis follows the grid; saved, loaded and through the programs it stays one.
    y = zub.synthesize(grid)
    assert y.size == int(np.floor(2001 * 220.5 + 0.5)) + 1
    assert zub.synthesize(grid, aligned=True).size == x.size
    zub.save(grid, tmp_path / "g")
    back = zub.load(tmp_path / "g")
    assert (back.fperiod, back.lframe, back.samples) == (5.0, 221, x.size)
    assert zub.synthesize(back, fdur=2).size == int(np.floor(2001 * 441 + 0.5)) + 1
    with pytest.raises(ValueError, match="fperiod=10 contradicts the analysis"):
        zub.synthesize(back, fperiod=10)
    # The stages on their own take the grid too, and give analyze's values (no fill).
    plain = zub.analyze(x[:fs], fs, fperiod=5, zfill=0)
    f = zub.pitch(x[:fs], fs, fperiod=5)
    assert f.size == 200 and np.array_equal(f, plain.f0)
    assert np.array_equal(zub.voicing(x[:fs], f, fs, fperiod=5), plain.fv)
    assert np.array_equal(zub.cepstrum(x[:fs], f, fs, fperiod=5), plain.cc)
    assert zub.refine_pitch(x[:fs], f, plain.fv, fs, fperiod=5).size == 200
    # The program reads the package's grid the same way.
    zub.write_wav(tmp_path / "x.wav", x, fs, wavfloat=1)
    run(coder, tmp_path / "x.wav", tmp_path / "p.lf0", tmp_path / "p.cc", "--fperiod=5")
    assert zub.read_stream(tmp_path / "p.lf0").size == 2000


def band_level(x, fs, lo, hi):
    """Mean power of x between lo and hi Hz, in dB, from 25 ms Hann frames every 5 ms (the
    first and last 50 ms left out)."""
    n, hop = int(0.025 * fs), int(0.005 * fs)
    x = x[int(0.05 * fs):x.size - int(0.05 * fs)]
    idx = np.arange(n)[None, :] + hop * np.arange(1 + (x.size - n) // hop)[:, None]
    power = np.abs(np.fft.rfft(x[idx] * np.hanning(n), axis=1)) ** 2
    f = np.fft.rfftfreq(n, 1 / fs)
    return 10 * np.log10(np.mean(power[:, (f >= lo) & (f < hi)]))


@pytest.mark.parametrize("fs", [48000, 32000])
def test_noise_above_a_voice_is_resynthesised_at_its_level(fs):
    """A voice whose harmonics stop at 4 kHz, over white noise above 6 kHz: the copy
    synthesis gives the noise between 9 and 15 kHz within 1.5 dB of its level in the input
    (-1.0 dB at 48 kHz, -0.1 dB at 32 kHz). A fit to the logarithms of the noise's fitted
    harmonic amplitudes, uncorrected, lies 2.5 dB lower, the mean log of a Rayleigh
    amplitude: -3.5 and -2.6 dB."""
    rng = np.random.default_rng(3)
    t = np.arange(2 * fs) / fs
    f0 = 140 * (1 + 0.03 * np.sin(2 * np.pi * 3 * t))
    phase = 2 * np.pi * np.cumsum(f0) / fs
    voice = sum(np.sin(k * phase) / k for k in range(1, int(4000 / 150)))
    spectrum = np.fft.rfft(rng.standard_normal(t.size))
    f = np.fft.rfftfreq(t.size, 1 / fs)
    noise = np.fft.irfft(spectrum * ((f > 6000) & (f < 0.45 * fs)), t.size)
    x = 0.3 * voice / np.max(np.abs(voice)) + 0.01 * noise / np.std(noise)
    a = zub.analyze(x, fs)
    assert np.mean(a.f0 > 0) > 0.9
    y = zub.synthesize(a, aligned=True)
    got, want = band_level(y, fs, 9000, 15000), band_level(x, fs, 9000, 15000)
    assert abs(got - want) < 1.5, (got, want)
