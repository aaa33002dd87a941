"""Inputs as users hand them, refusals with reasons, warnings, the stages, the files."""
import math
import os
import subprocess
import warnings

import numpy as np
import pytest

import zub


def test_layouts_and_dtypes_give_the_same_analysis(speech):
    x, fs = speech
    want = zub.analyze(x, fs)
    x16 = np.round(x * 32768).astype(np.int16)
    assert np.array_equal(x16 / 32768.0, x)  # the WAV's own values
    big = np.zeros((x.size, 3), order="F")
    big[:, 1] = x
    strided = np.zeros(2 * x.size)
    strided[::2] = x
    for given in (x.astype(np.float32), x16, x16.astype(np.int32), x16.astype(np.int64),
                  big[:, 1], strided[::2], list(x), x[:, None], big[:, 1:2]):
        got = zub.analyze(given, fs)
        for field in ("f0", "lf0", "cc", "fv"):
            assert np.array_equal(getattr(got, field), getattr(want, field)), field
    assert want.f0.dtype == np.float64 and want.cc.flags.c_contiguous
    assert want.fs == 16000 and want.lframe == 80
    assert want.cc.shape == (want.f0.size, 40) and want.fv.shape == want.f0.shape
    voiced = want.f0 > 0
    assert np.allclose(want.lf0[voiced], np.log(want.f0[voiced]))
    assert np.all(want.lf0[~voiced] == zub.LOGF0_UNVOICED)


@pytest.mark.parametrize(
    "call, kind, words",
    [
        (lambda x: zub.analyze(np.stack([x, x], axis=1), 16000), ValueError, ["x", "1-D", "mix"]),
        (lambda x: zub.analyze(x[:0], 16000), ValueError, ["x", "empty"]),
        (lambda x: zub.analyze(np.where(np.arange(x.size) == 9, np.nan, x), 16000), ValueError,
         ["x", "NaN", "index 9"]),
        (lambda x: zub.analyze(np.full(100, np.inf), 16000), ValueError, ["x", "infinite"]),
        (lambda x: zub.analyze(x * 32768, 16000), ValueError, ["x", "+-1", "int16"]),
        (lambda x: zub.analyze((x * 32768).astype(np.int32) * 65536, 16000), ValueError,
         ["x", "16-bit", "32-bit"]),
        (lambda x: zub.analyze(x.astype(np.complex128), 16000), TypeError, ["x", "complex"]),
        (lambda x: zub.analyze((x > 0).astype(np.uint8), 16000), TypeError, ["x", "uint8"]),
        (lambda x: zub.analyze(x, 96000), ValueError, ["fs", "48000", "resample"]),
        (lambda x: zub.analyze(x, 6000), ValueError, ["fs", "8000", "resample"]),
        (lambda x: zub.analyze(x, 22050, f0max=12000), ValueError, ["f0max", "11025"]),
        (lambda x: zub.analyze(x, 16000, ccord=5000), ValueError, ["ccord", "2000"]),
        (lambda x: zub.analyze(x, 16000, ccord=24.9), TypeError, ["ccord", "whole"]),
        (lambda x: zub.analyze(x, 16000, ccmeth=7), ValueError, ["ccmeth", "4"]),
        (lambda x: zub.analyze(x, 16000, lframe=0), ValueError, ["lframe"]),
        (lambda x: zub.analyze(x, 16000, f0min=10), ValueError, ["f0min", "20"]),
        (lambda x: zub.analyze(x, 16000, f0min=300, f0max=200), ValueError, ["f0max"]),
        (lambda x: zub.analyze(x, 16000, alpha=1.0), ValueError, ["alpha"]),
        (lambda x: zub.analyze(x, 16000, f0acc=-1), ValueError, ["f0acc"]),
        (lambda x: zub.analyze(x, 16000, f0meth=2), ValueError, ["f0meth", "1"]),
        (lambda x: zub.pitch(x, 16000, f0meth=-1), ValueError, ["f0meth"]),
        (lambda x: zub.analyze(x, 16000, htsscale=2), ValueError, ["htsscale"]),
        (lambda x: zub.analyze(x, 16000, f0=np.zeros(10)), ValueError, ["f0", "10 frames", "220"]),
        (lambda x: zub.analyze(x, 16000, f0=np.full(220, -1.0)), ValueError, ["f0", "frame 0"]),
    ],
)
def test_analysis_refuses_with_a_reason(speech, call, kind, words):
    x, _ = speech
    with pytest.raises(kind) as caught:
        call(x)
    for word in words:
        assert word in str(caught.value), (word, str(caught.value))


def synthesis_streams(speech):
    a = zub.analyze(*speech)
    return a.f0, a.cc, a.fv


@pytest.mark.parametrize(
    "change, kind, words",
    [
        (lambda f0, cc, fv: dict(f0=f0[:-1], cc=cc, fv=fv), ValueError,
         ["f0 has 219 frames", "cc 220"]),
        (lambda f0, cc, fv: dict(f0=f0, cc=cc[:-1], fv=fv), ValueError,
         ["f0 has 220 frames", "cc 219", "cut"]),
        (lambda f0, cc, fv: dict(lf0=zub.f0_to_lf0(f0)[:-2], cc=cc), ValueError,
         ["lf0 has 218 frames", "cc 220"]),
        (lambda f0, cc, fv: dict(f0=f0, cc=cc.reshape(-1), fv=fv), ValueError, ["cc", "ccord"]),
        (lambda f0, cc, fv: dict(f0=f0, cc=cc, fv=fv[:10]), ValueError, ["fv", "10 frames"]),
        (lambda f0, cc, fv: dict(lf0=np.where(f0 > 0, f0, 0.0), cc=cc), ValueError,
         ["lf0", "not log-f0"]),
        (lambda f0, cc, fv: dict(f0=f0, cc=np.where(cc == cc[7, 3], np.nan, cc)), ValueError,
         ["cc frame 7", "coefficient 3"]),
        (lambda f0, cc, fv: dict(f0=f0, cc=cc + np.where(np.arange(40) == 0, 800, 0)), ValueError,
         ["cc frame 0", "100"]),
        (lambda f0, cc, fv: dict(f0=f0, cc=cc, fv=-fv - 1), ValueError, ["fv frame 0", "0 to 8000"]),
        (lambda f0, cc, fv: dict(f0=f0, lf0=f0, cc=cc), TypeError, ["f0", "lf0"]),
        (lambda f0, cc, fv: dict(f0=f0, cc=cc, wavnorm=2), ValueError, ["wavnorm"]),
        (lambda f0, cc, fv: dict(f0=f0, cc=cc, lframe=10_000_000, fdur=4), ValueError,
         ["samples", "WAV"]),
    ],
)
def test_synthesis_refuses_with_a_reason(speech, change, kind, words):
    with pytest.raises(kind) as caught:
        zub.synthesize(**change(*synthesis_streams(speech)), fs=16000)
    for word in words:
        assert word in str(caught.value), (word, str(caught.value))


def test_clamps_and_cut_shifts_warn_with_the_value_used(speech):
    f0, cc, fv = synthesis_streams(speech)
    for options, message, length in [
        (dict(fpitch=5), "fpitch=5 is outside 0.25...4; 4 is used", 80 * 221 + 1),
        (dict(fdur=10), "fdur=10 is outside 0.25...4; 4 is used", 320 * 221 + 1),
        (dict(fdur=1.01), "the duration factor applied is 1", 80 * 221 + 1),
    ]:
        with pytest.warns(zub.ZubWarning, match=message.replace(".", r"\.")):
            y = zub.synthesize(f0, cc, fv, **options, fs=16000)
        assert y.size == length
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert zub.synthesize(f0, cc, fv, fdur=1.15, fs=16000).size == 92 * 221 + 1  # not 91


def test_stages_are_the_analysis_in_pieces(speech):
    x, fs = speech
    a = zub.analyze(x, fs, zfill=0, htsscale=0)
    f0 = zub.pitch(x, fs)
    assert np.array_equal(f0, a.f0)
    assert np.array_equal(zub.voicing(x, f0, fs), a.fv)
    for method in range(5):
        b = zub.analyze(x, fs, zfill=0, htsscale=0, ccmeth=method, voicing=False)
        assert np.array_equal(zub.cepstrum(x, f0, fs, ccmeth=method, htsscale=0), b.cc), method
    r = zub.analyze(x, fs, zfill=0, f0acc=2)
    assert np.array_equal(zub.refine_pitch(x, f0, a.fv, fs, f0acc=2), r.f0)
    assert not np.array_equal(r.f0, f0)
    # The cross-correlation tracker and its refinement, in pieces too.
    c = zub.analyze(x, fs, zfill=0, f0meth=1, f0acc=2)
    f1 = zub.pitch(x, fs, f0meth=1)
    assert not np.array_equal(f1, f0)
    fv1 = zub.voicing(x, f1, fs)
    assert np.array_equal(zub.refine_pitch(x, f1, fv1, fs, f0acc=2, f0meth=1), c.f0)
    scaled = zub.analyze(x, fs, zfill=0)
    assert np.allclose(scaled.cc[:, 0], a.cc[:, 0] + 5) and np.allclose(scaled.cc[:, 1:], 2 * a.cc[:, 1:])
    # Every function takes and gives cepstra scaled as analyze gives them, unless told.
    assert np.array_equal(zub.cepstrum(x, f0, fs), scaled.cc)


def test_envelopes_on_an_fft_grid(speech):
    a = zub.analyze(*speech, htsscale=0)
    env = zub.cc2env(a.cc, 16000, n_fft=512, htsscale=0)
    assert env.shape == (a.cc.shape[0], 257)
    # Against c0 + 2 sum ck cos(k beta), beta the all-pass-warped frequency, by numpy.
    w = 2 * np.pi * np.arange(257) / 512
    beta = w + 2 * np.arctan(0.42 * np.sin(w) / (1 - 0.42 * np.cos(w)))
    k = np.arange(1, 40)
    direct = a.cc[:, :1] + 2 * a.cc[:, 1:] @ np.cos(np.outer(k, beta))
    assert np.max(np.abs(env - direct)) < 1e-10
    assert np.max(np.abs(zub.env2cc(env, 16000, ccord=39, htsscale=0) - a.cc)) < 1e-10
    # The scaled form of the files converts the same way.
    hts = zub.analyze(*speech)
    assert np.allclose(zub.cc2env(hts.cc, 16000, n_fft=512), env, atol=1e-9)
    assert np.allclose(zub.env2cc(env, 16000, ccord=39), hts.cc, atol=1e-9)
    with pytest.raises(ValueError, match="power of two"):
        zub.cc2env(a.cc, 16000, n_fft=1000, htsscale=0)


def test_stream_and_wav_files(tmp_path, speech):
    a = zub.analyze(*speech)
    zub.write_stream(tmp_path / "a.cc", a.cc)
    assert np.array_equal(np.fromfile(tmp_path / "a.cc", "<f4").reshape(-1, 40),
                          a.cc.astype(np.float32))
    assert np.array_equal(zub.read_stream(tmp_path / "a.cc", ccord=39), a.cc.astype(np.float32))
    with pytest.raises(ValueError, match="whole number of frames"):
        zub.read_stream(tmp_path / "a.cc", ccord=38)
    with pytest.raises(OSError, match="No such file or directory"):
        zub.read_stream(tmp_path / "none.cc")
    # A failed write raises and leaves no file or temporary behind.
    with pytest.raises(OSError, match="could not create"):
        zub.write_stream(tmp_path / "no" / "a.cc", a.cc)
    if os.path.exists("/dev/full"):
        with pytest.raises(OSError):
            zub.write_stream("/dev/full", a.cc)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["a.cc"]
    y = zub.synthesize(a.f0, a.cc, a.fv, wavnorm=1, fs=16000)
    zub.write_wav(tmp_path / "y.wav", y, 16000)
    back, fs = zub.read_wav(tmp_path / "y.wav")
    assert fs == 16000 and np.array_equal(back, zub.to_int16(y) / 32768.0)
    # Longer than maxdur at its own rate: refused while reading, with the way out.
    with pytest.raises(OSError, match="lasts more than 1 s at its rate of 16000 Hz.*maxdur="):
        zub.read_audio(tmp_path / "y.wav", maxdur=1)
    assert zub.read_audio(tmp_path / "y.wav", maxdur=2)[0].size == y.size
    (tmp_path / "bad.wav").write_bytes(b"RIFF....WAVEfmt ")
    with pytest.raises(OSError, match="bad.wav: malformed .*No 'data' chunk"):
        zub.read_wav(tmp_path / "bad.wav")


def test_outputs_in_float32_when_asked(tmp_path, speech):
    x, fs = speech
    a64, a32 = zub.analyze(x, fs), zub.analyze(x, fs, dtype=np.float32)
    for field in ("f0", "lf0", "cc", "fv"):
        got, want = getattr(a32, field), getattr(a64, field)
        assert got.dtype == np.float32 and np.array_equal(got, want.astype(np.float32)), field
    y64 = zub.synthesize(a64)
    y32 = zub.synthesize(a64, dtype="float32")
    assert y32.dtype == np.float32 and np.array_equal(y32, y64.astype(np.float32))
    # Float32 streams go back in as they are, the files' own type.
    assert np.array_equal(zub.synthesize(a32), zub.synthesize(
        lf0=a64.lf0.astype(np.float32), cc=a64.cc.astype(np.float32),
        fv=a64.fv.astype(np.float32), fs=fs))
    for call in (lambda d: zub.pitch(x, fs, dtype=d), lambda d: zub.voicing(x, a64.f0, fs, dtype=d),
                 lambda d: zub.cepstrum(x, a64.f0, fs, dtype=d),
                 lambda d: zub.cc2env(a64.cc, fs, dtype=d),
                 lambda d: zub.resample(x, fs, 8000, dtype=d),
                 lambda d: zub.read_audio(os.path.join(os.environ["ZUB_TEST_DATA"],
                                                       "cards_001.wav"), dtype=d)[0]):
        assert call(np.float32).dtype == np.float32
        assert np.array_equal(call(np.float32), call(np.float64).astype(np.float32))
    with pytest.raises(TypeError, match="dtype must be float32 or float64, got int16"):
        zub.analyze(x, fs, dtype=np.int16)


def test_write_wav_warns_of_clipping_and_refuses_non_finite(tmp_path):
    y = np.sin(np.linspace(0, 60, 1000)) * 1.2
    # Clipped: what 16 bits cannot hold after truncation toward zero.
    clipped = int(np.sum((np.trunc(y * 32768) > 32767) | (np.trunc(y * 32768) < -32768)))
    assert clipped > 0
    with pytest.warns(zub.ZubWarning,
                      match=f"{clipped} of the 1000 samples of .*y.wav were clipped.*wavnorm=1"):
        zub.write_wav(tmp_path / "y.wav", y, 16000)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        zub.write_wav(tmp_path / "n.wav", y, 16000, wavnorm=1)
        zub.write_wav(tmp_path / "f.wav", y, 16000, wavfloat=1)
        zub.write_wav(tmp_path / "q.wav", y / 1.2, 16000)
    for bad, index in (([np.inf, 0.5, -0.25], 0), ([0.0, 0.1, np.nan], 2)):
        with pytest.raises(ValueError, match=f"NaN or infinite samples, the first at index {index}"):
            zub.write_wav(tmp_path / "bad.wav", np.array(bad), 16000)
    assert not (tmp_path / "bad.wav").exists()


def test_any_file_name_reaches_the_file_and_nul_is_refused(tmp_path, speech):
    x, fs = speech
    folder = os.fsencode(tmp_path) + b"/not-utf8-\xff"
    os.mkdir(folder)
    a = zub.analyze(x, fs)
    base = folder + b"/utt\xfe"
    zub.save(a, base)
    assert sorted(os.listdir(folder)) == [b"utt\xfe" + s for s in (b".cc", b".fv", b".json", b".lf0")]
    b = zub.load(os.fsdecode(base))  # the same name as str, as os.listdir(str) gives it
    assert np.array_equal(b.cc, a.cc.astype(np.float32)) and b.fs == fs
    wav = folder + b"/y\xfd.wav"
    zub.write_wav(wav, x, fs)
    assert np.array_equal(zub.read_audio(wav)[0], x)
    for call in (lambda p: zub.write_wav(p, x, fs), lambda p: zub.write_stream(p, a.f0),
                 lambda p: zub.read_audio(p), lambda p: zub.read_stream(p), lambda p: zub.save(a, p)):
        with pytest.raises(ValueError, match="NUL byte"):
            call(str(tmp_path / "a.wav") + "\0.x")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["not-utf8-\udcff"]


def test_non_finite_values_are_refused_naming_the_index(tmp_path):
    for values, index in (([1e300, 0.0], 0), ([0.0, np.nan], 1), ([[0.0, 1.0], [np.inf, 2.0]], 2)):
        with pytest.raises(ValueError, match=f"the first at index {index}"):
            zub.write_stream(tmp_path / "s.f", values)
    assert not (tmp_path / "s.f").exists()
    cc = np.zeros((3, 25))
    cc[2, 7] = np.nan
    with pytest.raises(ValueError, match="cc frame 2 holds nan as coefficient 7"):
        zub.cc2env(cc, 16000)


def test_to_int16_is_the_writers_rule():
    y = np.array([1.0, 32767.9 / 32768, 0.5, -0.5 / 32768, -1.0, -1.5, np.nan, 2e300])
    want = []
    for v in y:
        if math.isnan(v):
            want.append(0)
        else:
            want.append(max(-32768, min(32767, math.trunc(v * 32768))))
    assert zub.to_int16(y).tolist() == want


def test_keyword_defaults_and_stub_come_from_the_option_table():
    """Every keyword option's default is the library table's (None where it follows the
    rate), in the live signatures and in the type stub alike."""
    import ast
    import inspect
    import pathlib

    rows = {(r["name"], p): r for r in zub._core.options() for p in "cd" if r["coder" if p == "c" else "decoder"]}
    stub = ast.parse((pathlib.Path(zub.__file__).parent / "__init__.pyi").read_text())
    stubbed = {}
    for node in stub.body:
        if isinstance(node, ast.FunctionDef):
            args = node.args.args[-len(node.args.defaults):] if node.args.defaults else []
            pairs = list(zip(args, node.args.defaults)) + list(zip(node.args.kwonlyargs, node.args.kw_defaults))
            # dtype=np.float64 is no literal and no table option.
            stubbed[node.name] = {a.arg: ast.literal_eval(d) for a, d in pairs
                                  if d is not None and not isinstance(d, ast.Attribute)}
    checked = 0
    for name, program in [("analyze", "c"), ("synthesize", "d"), ("pitch", "c"), ("voicing", "c"),
                          ("refine_pitch", "c"), ("cepstrum", "c"), ("cc2env", "c"),
                          ("env2cc", "c"), ("write_wav", "d"), ("read_audio", "c")]:
        for p in inspect.signature(getattr(zub, name)).parameters.values():
            row = rows.get((p.name, program))
            # A refinement asked for runs at least once; read_audio's fs=None is the file's own;
            # synthesize's htsscale=None is the table's default or the analysis' own.
            if row is None or p.kind is not p.KEYWORD_ONLY or (name, p.name) in {
                    ("refine_pitch", "f0acc"), ("read_audio", "fs"), ("synthesize", "htsscale")}:
                continue
            expected = None if row["byrate"] else row["default"]
            assert p.default == expected, (name, p.name, p.default, expected)
            assert stubbed[name][p.name] == expected, (name, p.name, "stub")
            checked += 1
    assert checked >= 35


def test_the_stub_and_the_signatures_take_the_option_table_rows():
    """analyze, synthesize and the two streams take the table's rows as keywords (the
    analysis job's options, the synthesis factors; those the streams take), and the type
    stub the build writes gives them the same parameters in the same order."""
    import ast
    import inspect
    import pathlib

    stub = ast.parse((pathlib.Path(zub.__file__).parent / "__init__.pyi").read_text())

    def parameters(node):
        a = node.args
        return [p.arg for p in a.posonlyargs + a.args + a.kwonlyargs if p.arg != "self"]

    stubbed = {node.name: parameters(node) for node in stub.body if isinstance(node, ast.FunctionDef)}
    for node in stub.body:
        if isinstance(node, ast.ClassDef):
            for item in node.body:
                if isinstance(item, ast.FunctionDef) and item.name == "__init__":
                    stubbed[node.name] = parameters(item)
    rows = zub.option_table()
    selections = {
        "analyze": [r["name"] for r in rows if r["member"]],
        "AnalysisStream": [r["name"] for r in rows if r["member"] and r["streamed"]],
        "synthesize": [r["name"] for r in rows if r["factor"]],
        "SynthesisStream": [r["name"] for r in rows if r["factor"] and r["streamed"]],
    }
    for name, table in selections.items():
        live = [p.name for p in inspect.signature(getattr(zub, name)).parameters.values()]
        assert stubbed[name] == live, name
        assert set(table) <= set(live) and len(table) >= 5, name
    assert "f0meth" in selections["analyze"] and "f0meth" in selections["AnalysisStream"]
    assert "f0acc" in selections["AnalysisStream"]
    assert "fdrc" in selections["synthesize"] and "fdrc" not in selections["SynthesisStream"]
    for name in ("analyze", "synthesize"):
        documented = getattr(zub, name).__doc__.split("Parameters")[1].split("Returns")[0]
        assert [k for k in selections[name] if k not in documented] == [], name
    with pytest.raises(TypeError, match=r"unexpected keyword argument 'fpich' \(did you mean fpitch\?\)"):
        zub.synthesize(np.zeros(4), np.zeros((4, 1)) - 8, fs=16000, fpich=1.5)


def test_option_refusals_use_the_table_rule():
    x = np.zeros(1600)
    for options, words in [(dict(ccmeth=5), "ccmeth must be one of the methods 0 to 4, got 5"),
                           (dict(alpha=1.0), "alpha must lie strictly between -1 and 1, got 1"),
                           (dict(lframe=0), "lframe must be at least 1 sample, got 0"),
                           (dict(f0min=10), "f0min and f0max must satisfy 20 <= f0min < f0max <= 8000")]:
        with pytest.raises(ValueError) as caught:
            zub.analyze(x, 16000, **options)
        assert words in str(caught.value), (words, str(caught.value))
    with pytest.warns(zub.ZubWarning, match=r"f0acc=9 is outside 0\.\.\.5; 5 is used"):
        zub.analyze(np.random.default_rng(1).normal(0, 0.1, 1600), 16000, f0acc=9)


def test_library_refusals_name_their_cause():
    # No two whole lags between 100 and 100.5 Hz at 8 kHz for the cross-correlation tracker.
    x = np.random.default_rng(2).normal(0, 0.1, 8000)
    with pytest.raises(ValueError, match="analysis: the pitch range f0min..f0max holds no pitch period"):
        zub.analyze(x, 8000, f0meth=1, f0min=100, f0max=100.5)


def test_the_option_table_and_its_checks_are_public():
    """What the corpus command builds on, for other tools: the table's rows by program, a
    value checked as the package takes it, the description's name, the rates."""
    analysis = {r["name"] for r in zub.option_table("analysis")}
    synthesis = {r["name"] for r in zub.option_table("synthesis")}
    assert {"lframe", "fperiod", "ccord", "f0meth"} <= analysis and "fpitch" not in analysis
    assert {"fpitch", "fdur", "align", "fperiod"} <= synthesis and "ccord" not in synthesis
    assert len(zub.option_table()) >= len(analysis | synthesis)
    zub.option_table("analysis")[0]["name"] = "changed"  # a copy: the table stays
    assert zub.option_table("analysis")[0]["name"] != "changed"
    assert zub.check_option("fdur", 2, "synthesis") == 2.0
    with pytest.warns(zub.ZubWarning, match="fpitch=9 is outside 0.25...4; 4 is used"):
        assert zub.check_option("fpitch", 9, "synthesis") == 4.0
    with pytest.raises(ValueError, match="lframe must be at least 1 sample"):
        zub.check_option("lframe", 0)
    with pytest.raises(KeyError):
        zub.check_option("fpitch", 1.0, "analysis")
    with pytest.raises(ValueError, match="'analysis' or 'synthesis'"):
        zub.option_table("coder")
    assert zub.description_path("out/utt") == "out/utt.json"
    assert (zub.MIN_RATE, zub.MAX_RATE) == (8000, 48000)


@pytest.mark.parametrize("words, expected", [
    (["--F0MIN=70", "--ccord=20", "--indlist=1-3"], {"f0min": 70.0, "ccord": 20, "indlist": "1-3"}),
    (["--f0mni=70"], "unknown option '--f0mni=70' (did you mean --f0min?)"),
    (["--ccord=2.5"], "the value '2.5' of --ccord is not a whole number"),
    (["--ccord=1", "--CCORD=2"], "option --ccord is given more than once"),
    (["--alpha=0,5"], "the value '0,5' of --alpha is not a number (the decimal mark is a point"),
    (["--fpitch=1.5"], "unknown option '--fpitch=1.5'"),  # zubdecoder's, not zubcoder's
    (["--ccord=20", "utt.wav"], "'utt.wav' is not an option"),
])
def test_option_words_are_read_as_zubcoder_reads_them(words, expected, coder, tmp_path):
    """option_words gives the values of --name=value words by the table's names, whole
    numbers as int, or the sentence zubcoder itself prints for the first word it refuses."""
    if isinstance(expected, dict):
        got = zub.option_words(words)
        assert got == expected and type(got["ccord"]) is int
        return
    with pytest.raises(ValueError) as refused:
        zub.option_words(words)
    assert str(refused.value).startswith(expected)
    wav = tmp_path / "x.wav"
    zub.write_wav(wav, np.zeros(1600), 16000)
    r = subprocess.run([coder, wav, tmp_path / "a.lf0", tmp_path / "a.cc", *words],
                       capture_output=True, text=True, timeout=60)
    assert r.returncode == 2 and str(refused.value)[1:] in r.stderr


def test_temporary_names_follow_the_writers_rule():
    """The package gives the programs' own temporary names (a copy of the rule would drift),
    and reads them back: the target and the writer's process id."""
    name = zub.temporary_name("out/utt.cc", 3)
    assert name == f"out/utt.cc.tmp{os.getpid()}_3"
    assert zub.temporary_target(name) == ("out/utt.cc", os.getpid())
    assert zub.temporary_target(b"utt.wav.tmp12_0") == ("utt.wav", 12)
    for other in ["utt.cc", "utt.tmp", "utt.cc.tmp12_", "utt.cc.tmp_3", "utt.cc.tmpx_3",
                  "utt.cc.tmp12-3", "utt.cc.tmp12_3.bak"]:
        assert zub.temporary_target(other) is None, other


def test_option_words_of_the_synthesis():
    assert zub.option_words([b"--FPITCH=1.5", "--fdur=2"], "synthesis") == {"fpitch": 1.5, "fdur": 2.0}
    with pytest.raises(ValueError, match="unknown option '--ccord=20'"):
        zub.option_words(["--ccord=20"], "synthesis")


def test_a_synthesis_stream_gives_the_samples_of_synthesize_as_the_frames_come(data):
    """Frames pushed in blocks of any size, the samples given as soon as they are final:
    joined, synthesize's samples bit for bit (and aligned, its aligned ones), plainly, with
    factors, with an edited contour and its track, and on a time-exact grid; what no
    analysis writes is refused."""
    x, fs = zub.read_audio(data / "cards_001.wav")
    a = zub.analyze(x, fs)
    grid = zub.analyze(x, fs, fperiod=5.5)
    edited = a.lf0 + np.where(a.lf0 > zub.LOGF0_UNVOICED, 0.2, 0.0)
    rng = np.random.default_rng(3)
    for analysis, factors, contour in ((a, {}, None), (a, dict(fpitch=1.3, fpfilt=0.4), None),
                                       (a, dict(fdur=1.2, fwarp=0.05, floud=1.0), None),
                                       (a, {}, edited), (grid, dict(fdur=0.9), None)):
        lf0 = analysis.lf0 if contour is None else contour
        whole = (zub.synthesize(analysis, **factors) if contour is None else
                 zub.synthesize(analysis, lf0=contour, **factors))
        stream = zub.SynthesisStream(analysis, **factors)
        parts, k = [], 0
        while k < lf0.size:
            m = int(rng.integers(1, 13))
            parts.append(stream.push(lf0[k:k + m], analysis.cc[k:k + m], analysis.fv[k:k + m],
                                     analysed_lf0=None if contour is None else a.lf0[k:k + m]))
            k += m
        parts.append(stream.finish())
        assert stream.frames == lf0.size
        assert np.array_equal(np.concatenate(parts), whole), factors
        # Aligned: synthesize(aligned=True)'s samples, as long as the analysed signal (given
        # to finish, or frames times the period without it).
        for samples in (analysis.samples, None):
            stream = zub.SynthesisStream(analysis, aligned=True, **factors)
            parts, k = [], 0
            while k < lf0.size:
                m = int(rng.integers(1, 13))
                parts.append(stream.push(lf0[k:k + m], analysis.cc[k:k + m],
                                         analysis.fv[k:k + m], analysed_lf0=None if contour
                                         is None else a.lf0[k:k + m]))
                k += m
            parts.append(stream.finish(samples))
            kept = analysis if samples is not None else analysis._replace(samples=None)
            want = (zub.synthesize(kept, aligned=True, **factors) if contour is None else
                    zub.synthesize(kept, lf0=contour, aligned=True, **factors))
            assert np.array_equal(np.concatenate(parts), want), (factors, samples)
    # Latency: after frame t, every sample before its centre, the sample (t + 1) 80.
    stream = zub.SynthesisStream(fs=fs, ccord=a.ccord)
    given = 0
    for t in range(20):
        given += stream.push(a.lf0[t], a.cc[t], a.fv[t]).size
        assert given == (t + 1) * 80
    with pytest.raises(ValueError, match="holds a value no analysis writes"):
        stream.push([np.nan], a.cc[:1], a.fv[:1])
    with pytest.raises(ValueError, match="must hold the same frames"):
        stream.push(a.lf0[:2], a.cc[:3], a.fv[:2])
    with pytest.raises(TypeError):
        zub.SynthesisStream(a, fvpitch=0.5)  # reads the whole utterance: not offered
    with pytest.raises(ValueError, match="fs=48000 contradicts the analysis"):
        zub.SynthesisStream(a, fs=48000)


def test_an_analysis_stream_gives_the_frames_of_analyze_as_the_samples_come(data):
    """Samples pushed in blocks of any size (int16 or float), the frames given once final:
    joined, analyze's frames bit for bit given the signal's analysis_peak, at 16 kHz and on a
    5 ms grid at 22.05 kHz, with the f0 refinement too, and with the cross-correlation
    tracker given the signal's analysis_reference; without the peak (live input), most
    frames agree; a voice changer is an analysis stream feeding a synthesis stream; NaN ends
    the stream with a reason."""
    x, fs = zub.read_audio(data / "librivox_0880.wav")
    x22 = zub.resample(x, fs, 22050)
    rng = np.random.default_rng(5)
    for signal, rate, options in ((x, fs, {}), ((x * 32768).astype(np.int16), fs, {}),
                                  (x22, 22050, dict(fperiod=5.0)), (x, fs, dict(f0acc=2)),
                                  (x22, 22050, dict(fperiod=5.0, f0acc=1)), (x, fs, dict(f0meth=1)),
                                  (x22, 22050, dict(fperiod=5.0, f0meth=1, f0acc=2))):
        whole = zub.analyze(signal, rate, **options)
        if options.get("f0meth"):
            known = dict(reference=zub.analysis_reference(signal, rate, **options))
        else:
            known = dict(peak=zub.analysis_peak(signal, rate))
        stream = zub.AnalysisStream(rate, **known, **options)
        parts, k = [], 0
        while k < signal.size:
            m = int(rng.integers(1, 3000))
            parts.append(stream.push(signal[k:k + m]))
            k += m
        parts.append(stream.finish())
        for name in ("f0", "lf0", "cc", "fv"):
            joined = np.concatenate([getattr(p, name) for p in parts])
            assert np.array_equal(joined, getattr(whole, name)), (name, rate)
        assert stream.samples == signal.size
    live = zub.AnalysisStream(fs)
    parts = [live.push(x[k:k + 160]) for k in range(0, x.size, 160)] + [live.finish()]
    f0 = np.concatenate([p.f0 for p in parts])
    assert np.mean(f0 == zub.analyze(x, fs).f0) >= 0.92
    # A voice changer: frames of the analysis stream straight into a synthesis stream.
    changer_in = zub.AnalysisStream(fs, peak=zub.analysis_peak(x, fs))
    changer_out = zub.SynthesisStream(changer_in, fpitch=1.5)
    out = []
    for k in range(0, x.size, 1024):
        f = changer_in.push(x[k:k + 1024])
        out.append(changer_out.push(f.lf0, f.cc, f.fv))
    f = changer_in.finish()
    out += [changer_out.push(f.lf0, f.cc, f.fv), changer_out.finish()]
    assert np.array_equal(np.concatenate(out), zub.synthesize(zub.analyze(x, fs), fpitch=1.5))
    broken = zub.AnalysisStream(fs)
    with pytest.raises(ValueError, match="NaN or infinite"):
        broken.push(np.array([0.1, np.nan]))
    with pytest.raises(ValueError, match="peak=-1"):
        zub.AnalysisStream(fs, peak=-1)
    with pytest.raises(ValueError, match="peak= is the autocorrelation tracker's"):
        zub.AnalysisStream(fs, f0meth=1, peak=0.5)
    with pytest.raises(ValueError, match="is no reference"):
        zub.AnalysisStream(fs, f0meth=1, reference=(0.5, -1.0, 0.0))
