"""The package gives the programs' numbers: the same stream bytes as zubcoder for every
method, and the same samples as zubdecoder for a selection of modifications."""
import pathlib
import subprocess

import numpy as np
import pytest

import zub

RECORDINGS = ["cards_001.wav", "librivox_0880.wav", "librivox_0930.wav"]


def run(*args):
    subprocess.run([str(a) for a in args], check=True, capture_output=True)


def f32(a):
    return np.asarray(a, dtype="<f4").tobytes()


@pytest.mark.parametrize("name", RECORDINGS)
@pytest.mark.parametrize(
    "options",
    [{}, {"ccmeth": 0}, {"ccmeth": 2}, {"ccmeth": 3}, {"ccmeth": 4}, {"f0acc": 2},
     {"f0meth": 1}, {"f0meth": 1, "f0acc": 2},
     {"ccord": 24, "lframe": 100, "htsscale": 0}, {"f0min": 70, "f0max": 300, "alpha": 0.35}],
    ids=lambda o: ",".join(f"{k}={v}" for k, v in o.items()) or "defaults",
)
def test_analysis_writes_what_zubcoder_writes(coder, data, tmp_path, name, options):
    wav = data / name
    stem = tmp_path / "a"
    run(coder, wav, f"{stem}.lf0", f"{stem}.cc", f"{stem}.fv",
        *[f"--{k}={v}" for k, v in options.items()])
    x, fs = zub.read_wav(wav)
    a = zub.analyze(x, fs, **options)
    assert f32(a.lf0) == pathlib.Path(f"{stem}.lf0").read_bytes()
    assert f32(a.cc) == pathlib.Path(f"{stem}.cc").read_bytes()
    assert f32(a.fv) == pathlib.Path(f"{stem}.fv").read_bytes()
    assert a.cc.shape == ((x.size - 1) // a.lframe + 1, options.get("ccord", 39) + 1)


def test_digital_silence_is_filled_as_the_program_fills_it(coder, data, tmp_path):
    # Half a second of silence inside speech: the fill noise must follow the same sequence.
    x, fs = zub.read_wav(data / "cards_001.wav")
    x16 = np.round(x * 32768).astype(np.int16)
    x16[4000:12000] = 0
    wav = tmp_path / "gap.wav"
    zub.write_wav(wav, x16 / 32768.0, 16000)
    run(coder, wav, tmp_path / "g.lf0", tmp_path / "g.cc", tmp_path / "g.fv")
    a = zub.analyze(x16, fs)
    assert f32(a.cc) == (tmp_path / "g.cc").read_bytes()
    assert f32(a.lf0) == (tmp_path / "g.lf0").read_bytes()


def test_loaded_pitch_track_as_f0load(coder, data, tmp_path):
    wav = data / "librivox_0930.wav"
    x, fs = zub.read_wav(wav)
    track = zub.analyze(x, fs, f0min=80, f0max=200).lf0
    for refine in (0, 2):
        zub.write_stream(tmp_path / "t.lf0", track)  # refinement rewrites it
        # The program reads the float32 file: so does the call.
        given = zub.lf0_to_f0(zub.read_stream(tmp_path / "t.lf0"))
        run(coder, wav, tmp_path / "t.lf0", tmp_path / "t.cc", tmp_path / "t.fv",
            "--f0load=1", f"--f0acc={refine}")
        a = zub.analyze(x, fs, f0=given, f0acc=refine)
        assert f32(a.cc) == (tmp_path / "t.cc").read_bytes()
        assert f32(a.lf0) == (tmp_path / "t.lf0").read_bytes()


@pytest.mark.parametrize(
    "options",
    [{}, {"fpitch": 1.3}, {"fvpitch": 0.5}, {"fdur": 1.5}, {"fdur": 0.8, "fwarp": 0.1},
     {"fpfilt": 0.3, "floud": 1, "fdrc": 0.5}, {"wavnorm": 1}, {"htsscale": 0},
     {"alpha": 0.55}, {"lframe": 100}],
    ids=lambda o: ",".join(f"{k}={v}" for k, v in o.items()) or "defaults",
)
def test_synthesis_gives_the_samples_zubdecoder_writes(coder, decoder, data, tmp_path, options):
    wav = data / "librivox_0880.wav"
    stem = tmp_path / "s"
    lframe = options.get("lframe", 80)
    # Streams synthesised with another warping or scaling than they were made with: without
    # their description, which would refuse the contradiction.
    describe = int("alpha" not in options and "htsscale" not in options)
    run(coder, wav, f"{stem}.lf0", f"{stem}.cc", f"{stem}.fv", f"--lframe={lframe}",
        f"--describe={describe}")
    run(decoder, f"{stem}.lf0", f"{stem}.cc", f"{stem}.fv", tmp_path / "out.wav",
        *[f"--{k}={v}" for k, v in options.items()])
    lf0 = zub.read_stream(f"{stem}.lf0")
    y = zub.synthesize(lf0=lf0, cc=zub.read_stream(f"{stem}.cc", ccord=39),
                       fv=zub.read_stream(f"{stem}.fv"), **options, fs=16000)
    written = (tmp_path / "out.wav").read_bytes()
    assert zub.to_int16(y).astype("<i2").tobytes() == written[44:]
    # The same through read_wav, on the +-1 scale.
    back, fs = zub.read_wav(tmp_path / "out.wav")
    assert np.array_equal(back, zub.to_int16(y) / 32768.0)


def test_without_voicing_stream(coder, decoder, data, tmp_path):
    wav = data / "cards_001.wav"
    run(coder, wav, tmp_path / "a.lf0", tmp_path / "a.cc")
    run(decoder, tmp_path / "a.lf0", tmp_path / "a.cc", tmp_path / "o.wav")
    y = zub.synthesize(lf0=zub.read_stream(tmp_path / "a.lf0"),
                       cc=zub.read_stream(tmp_path / "a.cc", ccord=39), fs=16000)
    assert zub.to_int16(y).astype("<i2").tobytes() == (tmp_path / "o.wav").read_bytes()[44:]
