"""The live voice changer, zubvoice, fed through a pipe as a sound card would feed it."""
import struct
import subprocess
import threading
import time

import numpy as np
import pytest

import zub

# Every wait below is bounded: a program that never answers fails the test, not the run.
WAIT = 60.0


def expected(x, fs, live=True, f0meth=0, **factors):
    """What zubvoice gives for x: the streamed analysis (no peak known beforehand; live, or
    the batch analysis's frames with --exact=1; by the tracker f0meth), then the batch
    synthesis of its frames with the factors, aligned with the input (as long as it), as
    16-bit samples."""
    stream = zub.AnalysisStream(fs, live=live, f0meth=f0meth)
    parts = [stream.push(x[k:k + 1000]) for k in range(0, x.size, 1000)] + [stream.finish()]
    lf0 = np.concatenate([p.lf0 for p in parts])
    cc = np.concatenate([p.cc for p in parts])
    fv = np.concatenate([p.fv for p in parts])
    y = zub.synthesize(lf0=lf0, cc=cc, fv=fv, fs=fs, aligned=True, **factors)
    return zub.to_int16(y[:x.size])


def floatwav(x, fs):
    """A WAV stream of 32-bit float samples, with a fact and a LIST chunk before the data,
    which a reader skips."""
    data = x.astype("<f4").tobytes()
    fmt = struct.pack("<HHIIHHH", 3, 1, fs, 4 * fs, 4, 32, 0)
    chunks = (b"fmt " + struct.pack("<I", len(fmt)) + fmt +
              b"fact" + struct.pack("<II", 4, x.size) +
              b"LIST" + struct.pack("<I", 9) + b"INFOxxxxx\0" +
              b"data" + struct.pack("<I", len(data)) + data)
    return b"RIFF" + struct.pack("<I", 4 + len(chunks)) + b"WAVE" + chunks


class Reader(threading.Thread):
    """Collects a pipe's bytes as they come, noting when the first arrived."""

    def __init__(self, pipe):
        super().__init__(daemon=True)
        self.pipe, self.chunks, self.first = pipe, [], threading.Event()

    def run(self):
        while chunk := self.pipe.read1(65536):
            self.chunks.append(chunk)
            self.first.set()


@pytest.mark.parametrize("exact, f0meth", [(0, 0), (1, 0), (0, 1)])
def test_output_comes_while_the_input_still_arrives_and_equals_the_streamed_synthesis(
        voice, data, exact, f0meth):
    """Raw 16-bit samples written in uneven blocks with pauses: output appears before the
    last two thirds of the input are written, and the whole output is the batch synthesis
    of the streamed analysis (live, or with --exact=1 the batch analysis's frames; with
    either tracker), aligned and as long as the input, byte for byte, with the pitch raised
    by half."""
    x, fs = zub.read_wav(data / "librivox_0880.wav")
    pcm = np.round(x * 32768).astype("<i2").tobytes()
    p = subprocess.Popen([voice, "--fpitch=1.5", f"--exact={exact}", f"--f0meth={f0meth}"],
                         stdin=subprocess.PIPE,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = Reader(p.stdout), Reader(p.stderr)
    out.start()
    err.start()
    rng = np.random.default_rng(7)
    sent = 0
    try:
        while sent < len(pcm) // 3:
            size = int(rng.integers(1, 5000))
            p.stdin.write(pcm[sent:sent + size])
            p.stdin.flush()
            sent += size
            if rng.random() < 0.2:
                time.sleep(0.01)
        assert out.first.wait(WAIT), "no output while the input was still arriving"
        assert sent < len(pcm)
        p.stdin.write(pcm[sent:])
        p.stdin.close()
        assert p.wait(WAIT) == 0, b"".join(err.chunks)
    finally:
        if p.poll() is None:
            p.kill()
            p.wait(WAIT)
    out.join(WAIT)
    err.join(WAIT)
    got = np.frombuffer(b"".join(out.chunks), dtype="<i2")
    want = expected(x, fs, live=not exact, f0meth=f0meth, fpitch=1.5)
    assert got.size == want.size == x.size
    assert np.array_equal(got, want)
    report = b"".join(err.chunks).decode()
    assert "behind the input" in report and "2.99 s in" in report, report


@pytest.mark.parametrize("case", ["wav48", "float", "bad"])
def test_wav_streams_in_and_out_and_a_broken_input_ends_with_a_reason(voice, tmp_path, case):
    """A 48 kHz two-channel WAV stream (channels averaged) and a float WAV give the same
    output as their samples given raw; --wavout=1 puts a WAV header in front; a float
    stream holding NaN ends with the reason and exit status 1."""
    fs = 48000 if case == "wav48" else 16000
    t = np.arange(int(0.5 * fs)) / fs
    voiced = 0.3 * np.sin(2 * np.pi * 150 * t) * (1 + 0.5 * np.sin(2 * np.pi * 3 * t))
    if case == "wav48":
        stereo = np.stack([voiced, voiced], axis=1)
        zub.write_wav(tmp_path / "in.wav", stereo.mean(axis=1), fs)  # the reference, mono
        subprocess.run(["sox", "-M", tmp_path / "in.wav", tmp_path / "in.wav",
                        tmp_path / "stereo.wav"], check=True, timeout=WAIT)
        source = (tmp_path / "stereo.wav").read_bytes()
        x = zub.read_wav(tmp_path / "in.wav")[0]
    else:
        x = voiced.astype(np.float32).astype(np.float64)
        if case == "bad":
            x[4000] = np.nan
        source = floatwav(x, fs)
    r = subprocess.run([voice, "--wavout=1"], input=source, capture_output=True, timeout=WAIT)
    if case == "bad":
        assert r.returncode == 1
        assert "not a finite number" in r.stderr.decode()
        return
    assert r.returncode == 0, r.stderr
    assert r.stdout[:4] == b"RIFF" and r.stdout[36:40] == b"data"
    got = np.frombuffer(r.stdout[44:], dtype="<i2")
    assert np.array_equal(got, expected(x, fs))


def frame_lags(x, fs, **options):
    """Per frame of an analysis stream fed 1 ms at a time: how many samples had come past
    the frame's centre when the frame was given, in ms."""
    stream = zub.AnalysisStream(fs, **options)
    step, given, lags = fs // 1000, 0, []
    for k in range(0, x.size, step):
        n = stream.push(x[k:k + step]).f0.size
        end = min(k + step, x.size)
        lags += [(end - round((given + j) * stream.lframe)) * 1000 / fs for j in range(n)]
        given += n
    return np.array(lags)


@pytest.mark.parametrize("f0meth, most", [(0, 60.0), (1, 65.0)])
@pytest.mark.parametrize("name", ["librivox_0880.wav", "/usr/share/sounds/alsa/Front_Center.wav"])
def test_the_live_analysis_gives_every_frame_within_60_ms(data, name, f0meth, most):
    """Counted in samples, not timed: live, every frame of speech at 16 and 48 kHz is given
    within 60 ms of its centre (the lag of zubvoice, whose output is aligned with its
    input); 65 ms with the cross-correlation tracker, whose run checks may grow a run into
    the frames after its end; the analysis that gives the batch frames holds some back far
    longer."""
    x, fs = zub.read_audio(data / name)
    live = frame_lags(x, fs, live=True, f0meth=f0meth)
    assert live.size > 200 and live.max() <= most, live.max()
    assert frame_lags(x, fs, f0meth=f0meth).max() > 100.0


@pytest.mark.parametrize("words, said", [
    (["--fpitch=abc"], "The value 'abc' of --fpitch is not a number"),
    (["--fpich=1.5"], "Unknown option '--fpich=1.5' (did you mean --fpitch?)"),
    (["--fpitch=1", "--FPITCH=2"], "Option --fpitch is given more than once"),
    (["--lookahead=2.5"], "The value '2.5' of --lookahead is not a whole number"),
    (["in.wav"], "'in.wav' is not an option: options take the form --name=value"),
    (["--exact=2"], "--exact must be 0 or 1"),
    (["--f0meth=2"], "--f0meth must be 0 (autocorrelation) or 1 (cross-correlation)"),
])
def test_a_bad_command_line_is_named_before_any_audio(voice, words, said):
    """zubvoice reads its words as the other programs do: the first one refused is named,
    with status 2 and nothing on standard output."""
    r = subprocess.run([voice, *words], input=b"", capture_output=True, timeout=WAIT)
    assert r.returncode == 2 and r.stdout == b""
    assert said in r.stderr.decode()
