"""Analyses that describe themselves: the rate, frame shift, warping and scaling travel
with the streams, between the package and the programs, and a mistake about them is an
error rather than wrong audio."""
import json
import subprocess

import numpy as np
import pytest

import zub

WIDE = "/usr/share/sounds/alsa/Front_Center.wav"  # alsa-utils: 48 kHz speech


def run(*args, check=True):
    return subprocess.run([str(a) for a in args], check=check, capture_output=True, text=True)


@pytest.fixture(scope="module")
def wide():
    return zub.read_audio(WIDE)


def test_an_analysis_carries_what_synthesis_needs(wide):
    x, fs = wide
    assert fs == 48000
    a = zub.analyze(x, fs)
    assert (a.fs, a.lframe, a.alpha, a.htsscale, a.ccord) == (48000, 240, 0.58, 1, 59)
    assert a.options == dict(ccmeth=1, f0min=60, f0max=500, f0acc=0, f0meth=0, zfill=480,
                             f0load=0)
    assert np.allclose(a.times, np.arange(a.f0.size) * 0.005, rtol=0, atol=1e-15)
    y = zub.synthesize(a, fpitch=1.3)
    assert y.size == 240 * (a.f0.size + 1) + 1 == 68881
    # Stated the long way, the same samples.
    assert np.array_equal(y, zub.synthesize(a.f0, a.cc, a.fv, 48000, fpitch=1.3))
    for option, words in [(dict(fs=16000), "fs=16000 contradicts the analysis, made with fs=48000"),
                          (dict(lframe=80), "lframe=80 contradicts"),
                          (dict(alpha=0.42), "alpha=0.42 contradicts"),
                          (dict(htsscale=0), "htsscale=0 contradicts")]:
        with pytest.raises(ValueError, match=words):
            zub.synthesize(a, **option)
    with pytest.raises(TypeError, match="not both"):
        zub.synthesize(a, cc=a.cc)


def test_no_silent_16000(wide):
    x, fs = wide
    a = zub.analyze(x, fs)
    for call in (lambda: zub.analyze(x), lambda: zub.synthesize(a.f0, a.cc, a.fv),
                 lambda: zub.pitch(x), lambda: zub.cc2env(a.cc), lambda: zub.write_wav("w.wav", x)):
        with pytest.raises(TypeError, match="fs"):
            call()


def test_programs_and_package_exchange_analyses(coder, decoder, tmp_path, wide):
    # zubcoder's files loaded: the analysis at their rate, and zubdecoder's samples.
    run(coder, WIDE, tmp_path / "p.lf0", tmp_path / "p.cc", tmp_path / "p.fv", "--f0meth=1")
    described = json.loads((tmp_path / "p.json").read_text())
    assert described["fs"] == 48000 and described["frames"] == 286
    assert described["options"]["f0meth"] == 1 and described["input"]["name"] == WIDE
    b = zub.load(tmp_path / "p")
    assert (b.fs, b.lframe, b.alpha, b.htsscale, b.options["f0meth"]) == (48000, 240, 0.58, 1, 1)
    run(decoder, tmp_path / "p.lf0", tmp_path / "p.cc", tmp_path / "p.fv", tmp_path / "p.wav")
    assert zub.to_int16(zub.synthesize(b)).astype("<i2").tobytes() == \
        (tmp_path / "p.wav").read_bytes()[-2 * 68881:]
    # The package's analysis saved: zubdecoder needs no option to get the package's samples.
    x, fs = wide
    a = zub.analyze(x, fs, ccord=30)
    zub.save(a, tmp_path / "q")
    r = run(decoder, tmp_path / "q.lf0", tmp_path / "q.cc", tmp_path / "q.fv", tmp_path / "q.wav")
    assert r.stderr == ""
    y = zub.synthesize(zub.load(tmp_path / "q"))
    assert zub.to_int16(y).astype("<i2").tobytes() == (tmp_path / "q.wav").read_bytes()[-2 * y.size:]
    # A contradiction of the description stops the program with both values named.
    bad = run(decoder, tmp_path / "q.lf0", tmp_path / "q.cc", tmp_path / "q.wav", "--fs=16000",
              check=False)
    assert bad.returncode == 2
    assert "--fs=16000 contradicts" in bad.stderr and "fs=48000" in bad.stderr
    # Without a description there is nothing to load.
    (tmp_path / "q.json").unlink()
    with pytest.raises(OSError, match="q.json is missing"):
        zub.load(tmp_path / "q")


def test_aligned_output_stands_for_the_input(decoder, tmp_path, wide):
    # The specified output centres frame t on sample (t + 1) lframe: aligned, it starts a
    # frame earlier and is as long as the signal analysed, which the analysis carries.
    x, fs = wide
    a = zub.analyze(x, fs)
    assert a.samples == x.size == 68545
    y, ya = zub.synthesize(a), zub.synthesize(a, aligned=True)
    assert np.array_equal(ya, y[240:240 + x.size])
    # fdur=1.5: shift 360, length 68545 x 1.5 rounded half up.
    assert zub.synthesize(a, fdur=1.5, aligned=True).size == 102818
    # Saved and loaded, the length travels; zubdecoder --align=1 writes the same samples.
    zub.save(a, tmp_path / "a")
    assert json.loads((tmp_path / "a.json").read_text())["samples"] == 68545
    b = zub.load(tmp_path / "a")
    assert b.samples == 68545
    run(decoder, tmp_path / "a.lf0", tmp_path / "a.cc", tmp_path / "a.fv", tmp_path / "a.wav",
        "--align=1")
    assert zub.to_int16(zub.synthesize(b, aligned=True)).astype("<i2").tobytes() == \
        (tmp_path / "a.wav").read_bytes()[-2 * x.size:]
    # Streams given as arrays carry no length: frames x lframe samples.
    assert zub.synthesize(a.f0, a.cc, a.fv, fs, aligned=True).size == a.f0.size * 240
    # A length the frames cannot come from is refused, before anything is written.
    with pytest.raises(ValueError, match="a.samples = 100 is not the length of a signal of 286"):
        zub.save(a._replace(samples=100), tmp_path / "b")
    assert not (tmp_path / "b.json").exists()
    with pytest.raises(TypeError, match="aligned must be True or False"):
        zub.synthesize(a, aligned="yes")


def test_cc2env_of_an_analysis_is_its_envelope(wide):
    """cc2env(analyze(x, fs).cc, fs) against the warped cosine series computed here from the
    stored coefficients (c0 - 5, c_k / 2) and the all-pass phase in complex arithmetic."""
    x, fs = wide
    a = zub.analyze(x[:24000], fs)
    env = zub.cc2env(a.cc, fs, n_fft=256)
    w = 2 * np.pi * np.arange(129) / 256
    z = np.exp(1j * w)
    beta = np.angle((z - a.alpha) / (1 - a.alpha * z))  # the all-pass's warped frequency
    c = a.cc.copy()
    c[:, 0] -= 5
    c[:, 1:] /= 2
    k = np.arange(1, a.ccord + 1)
    direct = c[:, :1] + 2 * c[:, 1:] @ np.cos(np.outer(k, beta))
    assert np.max(np.abs(env - direct)) < 1e-9
    # Damaged: the scaling forgotten, as before, is 5 nepers (43 dB) off at c0.
    assert np.max(np.abs(zub.cc2env(a.cc, fs, n_fft=256, htsscale=0) - direct)) > 4
    assert np.array_equal(zub.cepstrum(x[:24000], a.f0, fs), a.cc)


def test_log_f0_passed_as_hz_is_refused(wide):
    x, fs = wide
    a = zub.analyze(x, fs)
    with pytest.raises(ValueError, match=r"f0 frame \d+ holds [45]\.\d+, below 20 Hz.*lf0="):
        zub.synthesize(np.where(a.f0 > 0, np.log(np.maximum(a.f0, 1)), 0), a.cc, a.fv, fs)
    with pytest.raises(ValueError, match=r"f0 frame \d+ holds 0\.5, below 20 Hz"):
        zub.synthesize(np.where(a.f0 > 0, 0.5, 0), a.cc, a.fv, fs)
    with pytest.raises(ValueError, match="below 20 Hz"):
        zub.analyze(x, fs, f0=np.where(a.f0 > 0, 5.0, 0))


def test_save_writes_the_files_of_an_analysis_as_a_set(speech, tmp_path):
    # When the description cannot be written (its name is taken by a folder), the streams
    # written before it are not left new beside it: every earlier file stands as it was.
    x, fs = speech
    zub.save(zub.analyze(x, fs, ccord=12), tmp_path / "s")
    before = {p.name: p.read_bytes() for p in tmp_path.iterdir()}
    (tmp_path / "s.json").unlink()
    (tmp_path / "s.json").mkdir()
    with pytest.raises(OSError, match=r"could not create .*s\.json"):
        zub.save(zub.analyze(x, fs, ccord=30), tmp_path / "s")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["s.cc", "s.fv", "s.json", "s.lf0"]
    for name in ("s.lf0", "s.cc", "s.fv"):
        assert (tmp_path / name).read_bytes() == before[name], name


def test_a_changed_pitch_keeps_the_level(wide):
    # The female prompt at 16 kHz: raised by half an octave it used to lose 4.8 dB.
    x, fs = wide
    a = zub.analyze(zub.resample(x, fs, 16000), 16000)

    def level(y):
        return 10 * np.log10(np.mean(y ** 2))

    base = level(zub.synthesize(a))
    for change in ({"fpitch": 1.5}, {"fpitch": 2}, {"fvpitch": 2}, {"fwarp": -0.1}):
        assert abs(level(zub.synthesize(a, **change)) - base) < 1.0, change


@pytest.fixture
def described(speech, tmp_path):
    """An analysis saved as u.lf0/.cc/.fv with its description u.json."""
    x, fs = speech
    a = zub.analyze(x, fs)
    zub.save(a, tmp_path / "u")
    return a, tmp_path / "u"


def _replace_with(path, kind):
    """path made into something that stands there but cannot be read as a file."""
    import os

    path.unlink()
    if kind == "dangling link":
        path.symlink_to(path.parent / "nothing-here")
    elif kind == "loop of links":
        path.symlink_to(path)
    elif kind == "named pipe":
        os.mkfifo(path)
    else:
        path.mkdir()


@pytest.mark.parametrize("kind,reason", [("dangling link", "a link to nothing"),
                                         ("loop of links", "a loop of links"),
                                         ("named pipe", "a named pipe, not a file"),
                                         ("folder", "a folder, not a file")])
def test_a_description_that_cannot_be_read_is_an_error_not_absent(described, decoder, kind,
                                                                  reason):
    # Taken for absent, the streams would be read at 16 kHz with exit status 0; a named
    # pipe would hold every reader for ever. Each reader is given a bounded time.
    a, base = described
    _replace_with(base.with_suffix(".json"), kind)
    with pytest.raises(ValueError, match=f"u.json cannot be used: it cannot be read: it is {reason}"):
        zub.load(base)
    out = base.with_name("o.wav")
    r = subprocess.run([decoder, f"{base}.lf0", f"{base}.cc", f"{base}.fv", out],
                       capture_output=True, text=True, timeout=60)
    assert r.returncode == 1 and f"cannot be read: it is {reason}" in r.stderr, r.stderr
    assert "has no description" not in r.stderr and not out.exists()


@pytest.mark.parametrize("suffix", [".lf0", ".cc", ".fv"])
def test_a_stream_that_is_a_named_pipe_is_refused_at_once(described, decoder, suffix):
    a, base = described
    _replace_with(base.with_suffix(suffix), "named pipe")
    with pytest.raises(OSError, match="a named pipe, not a file"):
        zub.read_stream(base.with_suffix(suffix))
    with pytest.raises(OSError, match="a named pipe, not a file"):
        zub.load(base)
    r = subprocess.run([decoder, f"{base}.lf0", f"{base}.cc", f"{base}.fv",
                        base.with_name("o.wav")], capture_output=True, text=True, timeout=60)
    assert "Reason: it is a named pipe, not a file." in r.stderr, r.stderr


@pytest.mark.parametrize("member,value,words", [
    ("fs", 16000.5, "rate, frame shift, order, frame count or scaling is not a whole number"),
    ("version", 1.5, 'member "version" is not a whole number'),
])
def test_descriptions_edges_are_refused(described, decoder, member, value, words):
    a, base = described
    path = base.with_suffix(".json")
    d = json.loads(path.read_text())
    d[member] = value
    path.write_text(json.dumps(d))
    with pytest.raises(ValueError, match=words):
        zub.load(base)
    out = base.with_name("o.wav")
    r = run(decoder, f"{base}.lf0", f"{base}.cc", f"{base}.fv", out, check=False)
    assert r.returncode == 1 and words in r.stderr and not out.exists(), r.stderr


def test_save_refuses_what_it_cannot_describe(described, tmp_path):
    a, _ = described
    for bad, words in [(a._replace(alpha=float("nan")), "alpha=nan is not a number"),
                       (a._replace(fs=10 ** 9), "fs must lie between"),
                       (a._replace(fs=16000.5), "fs must be a whole number"),
                       (a._replace(lf0=a.lf0[:-1]), "frame counts disagree: lf0 219, cc 220"),
                       (a._replace(fv=a.fv[:-3]), "frame counts disagree: .*fv 217")]:
        with pytest.raises((ValueError, TypeError), match=words):
            zub.save(bad, tmp_path / "bad")
    assert not list(tmp_path.glob("bad*"))


def test_streams_to_a_device_get_no_description_beside_it(coder, data, tmp_path):
    # The description is named from the cepstral stream: beside /dev/null it would be
    # /dev/null.json (created as root, refused otherwise, failing the whole set).
    import os

    assert not os.path.exists("/dev/null.json")
    run(coder, data / "cards_001.wav", tmp_path / "x.lf0", "/dev/null", tmp_path / "x.fv")
    assert (tmp_path / "x.lf0").stat().st_size == 4 * 220
    assert (tmp_path / "x.fv").stat().st_size == 4 * 220
    assert not os.path.exists("/dev/null.json") and not list(tmp_path.glob("*.json"))
