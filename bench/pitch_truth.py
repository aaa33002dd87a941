#!/usr/bin/env python3
"""Pitch tracking scored against exactly known truth, per condition, and real speech scored
against the consensus of three independent trackers (and, for information, against Praat).

    PYTHONPATH=build/python python3 bench/pitch_truth.py [--f0meth=M ...] [--f0acc=N ...]
                                                         [--seed=S] [--rate=FS] [--praat] [--consensus]
                                                         [--store-consensus] [--live]

Every tracker given (default both, 0 and 1) runs with every refinement given (default 0
and 2).

--live tracks with the live analysis stream (AnalysisStream(live=True), fed 10 ms at a
time, nothing known beforehand, zfill=0) in place of the batch stages.

--praat (needs Debian's praat) also scores Praat itself on the ground-truth set, with the
settings of the reference tracks of tests/data, and counts, where a tracker's voicing
differs from Praat's there, whose side the truth takes; and it widens the real speech to
every recording of pocketsphinx-testdata and of alsa-utils' sounds installed here, their
Praat tracks made on the spot.

--consensus (needs Debian's praat and sptk) scores real speech against three independent
trackers: Praat's autocorrelation method (the script of tests/data), SPTK's RAPT and SPTK's
SWIPE', all with 60-500 Hz and a 5 ms step, frame i of each taken at time i * 5 ms (as ours;
checked on a tone whose pitch doubles at a known instant). A frame counts where all three
agree: all unvoiced, or all voiced within 20 % of their median. On those frames a tracker's
voicing errors are split by direction, and its gross errors are f0 more than 20 % from the
peers' median. The recordings are the three of tests/data and every installed recording of
pocketsphinx-testdata (16 kHz) and of alsa-utils' voice prompts (48 kHz, at their own rate);
alsa-utils' Noise.wav, steady noise, is counted apart: the frames each tracker voices there at
48 kHz and resampled to 16 kHz.

--store-consensus writes the consensus of each recording of tests/data to
tests/data/<name>.consensus.f0 (the tests' reference): one line per 5 ms frame, "time f0",
f0 the peers' median where all three are voiced and agree, 0 where all three are unvoiced,
-1 where they disagree.

The ground-truth set is made here, from a seed, rather than stored: speech-like synthetic
voices at 16 kHz whose f0 and voicing are known at every 5 ms frame. A voice is a sum of
harmonics of a continuously varying f0 (phase integrated sample by sample), shaped by a
falling source tilt and three formant resonances that move from vowel to vowel, with
unvoiced stretches of shaped noise between voiced ones. Conditions:

  male, female, child      declarative contours (falling) in 85-155, 165-300, 250-450 Hz
  low                      a low, creaky voice: 68-95 Hz, 3 % jitter (per 10 ms), each
                           voiced stretch fading by 20 dB over its last 60 ms
  high                     a high voice, 380-480 Hz
  question                 rising contours
  vibrato                  5.5 Hz, +-3 %
  sweep                    glides over two octaves in a second
  breathy                  steeper tilt and aspiration noise 6 dB below the harmonics
  white-20/10/5/0          white noise at 20, 10, 5 and 0 dB SNR (over the whole utterance)
  babble-20/10/5           four other voices (other f0, other vowels) at those SNRs
  transitions              voiced stretches of 40-120 ms between unvoiced ones
  low-level                the whole utterance 50 dB below full scale
  silence                  stretches of digital silence between the voiced ones
  glide                    f0 gliding an octave up and down every 0.7 s, so that most voiced
                           runs hold a change of an octave (added with white-0)

A frame is voiced in the truth when its centre lies in a voiced stretch. Scores over the
frames of a condition:

  VDE  share of frames whose voicing decision differs from the truth
  GPE  share of the frames voiced in both whose f0 is off by more than 20 %
  FPE  mean absolute error in cents over the frames voiced in both without a gross error
  FFE  share of all frames with a voicing error or a gross pitch error

The real speech is the three recordings of tests/data against their Praat tracks (frames
matched within 2.5 ms), scored the same way with Praat as the reference.
"""
import pathlib
import shutil
import subprocess
import sys
import tempfile

import numpy as np

import zub

FS = 16000
LFRAME = 80
DATA = pathlib.Path(__file__).resolve().parent.parent / "tests" / "data"

# Formant frequencies (Hz) of a few vowels; bandwidths grow with frequency.
VOWELS = [(730, 1090, 2440), (270, 2290, 3010), (300, 870, 2240), (530, 1840, 2480),
          (640, 1190, 2390), (490, 1350, 1690)]


def envelope(freqs, formants, tilt):
    """Linear amplitude at freqs (Hz) of a source tilt (dB per octave above 100 Hz) times
    three resonances."""
    f = np.maximum(freqs, 1.0)
    gain = 10 ** (tilt * np.log2(np.maximum(f, 100.0) / 100.0) / 20)
    for fc in formants:
        bw = 50 + 0.05 * fc
        gain = gain * fc ** 2 / np.sqrt((fc ** 2 - f ** 2) ** 2 + (bw * f) ** 2)
    return gain


def segments(rng, seconds, kind):
    """Voiced stretches [(start, end)] in seconds over an utterance."""
    out, t = [], rng.uniform(0.05, 0.15)
    while t < seconds - 0.2:
        length = rng.uniform(0.04, 0.12) if kind == "transitions" else rng.uniform(0.2, 0.5)
        end = min(t + length, seconds - 0.05)
        out.append((t, end))
        t = end + (rng.uniform(0.03, 0.1) if kind == "transitions" else rng.uniform(0.06, 0.2))
    return out


def contour(rng, n, kind, lo, hi):
    """f0 in Hz at every sample of an utterance of n samples."""
    t = np.arange(n) / FS
    base = rng.uniform(lo, hi)
    span = rng.uniform(0.15, 0.35)
    if kind == "question":
        f0 = base * (1 - span / 2) * np.exp(span * (t / t[-1]) ** 2)
    elif kind == "sweep":
        f0 = 100 * 4 ** (0.5 - 0.5 * np.cos(2 * np.pi * t / 2.0))  # 100 -> 400 Hz in 1 s
    elif kind == "glide":
        # An octave up and down every 0.7 s: a voiced run of 0.2-0.5 s spans most of one.
        f0 = 0.8 * base * 2 ** (0.5 - 0.5 * np.cos(2 * np.pi * (t / 0.7 + rng.uniform(0, 1))))
    else:
        f0 = base * (1 + span / 2) * np.exp(-span * t / t[-1])
    f0 = f0 * (1 + 0.03 * np.sin(2 * np.pi * rng.uniform(2, 4) * t + rng.uniform(0, 6)))
    if kind == "vibrato":
        f0 = f0 * (1 + 0.03 * np.sin(2 * np.pi * 5.5 * t))
    # Within the tracker's default search range (60-500 Hz), so that its limits cause no error.
    wide = kind in ("sweep", "glide")
    return np.clip(f0, max(65.0, lo * 0.8) if not wide else 65.0,
                   min(480.0, hi * 1.2) if not wide else 480.0)


def voice(rng, seconds, kind, lo, hi, breathy=False, creaky=False):
    """(signal, f0 per sample, voiced mask per sample) of one synthetic utterance."""
    n = int(seconds * FS)
    f0 = contour(rng, n, kind, lo, hi)
    if creaky:
        jitter = FS // 100  # a new period every 10 ms
        f0 = f0 * np.repeat(1 + 0.03 * rng.standard_normal(n // jitter + 1), jitter)[:n]
        f0 = np.maximum(f0, 62.0)
    voiced = np.zeros(n, bool)
    fade = np.ones(n)
    for a, b in segments(rng, seconds, kind):
        voiced[int(a * FS):int(b * FS)] = True
        if creaky:
            tail = int(0.06 * FS)
            fade[int(b * FS) - tail:int(b * FS)] = 10 ** (-np.linspace(0, 20, tail) / 20)
    phase = 2 * np.pi * np.cumsum(f0) / FS
    # Formants drift from vowel to vowel every 150-300 ms; envelopes computed per 10 ms block.
    targets = [VOWELS[rng.integers(len(VOWELS))] for _ in range(int(seconds / 0.15) + 2)]
    tilt = -18.0 if breathy else -12.0
    x = np.zeros(n)
    block = FS // 100
    for s in range(0, n, block):
        e = min(n, s + block)
        pos = s / FS / 0.2
        i = int(pos)
        w = pos - i
        formants = [(1 - w) * a + w * b for a, b in zip(targets[i], targets[i + 1])]
        k = np.arange(1, int((FS / 2 - 100) / f0[s:e].max()) + 1)
        amps = envelope(k * f0[s:e].mean(), formants, tilt)
        x[s:e] = np.sum(amps[:, None] * np.cos(k[:, None] * phase[None, s:e]), axis=0)
    # Smooth onsets and offsets of voicing (10 ms), noise in the unvoiced stretches.
    edge = np.hanning(FS // 100 + 1)
    ramp = np.convolve(voiced.astype(float), edge / edge.sum(), "same")
    noise = rng.standard_normal(n)
    shaped = np.fft.rfft(noise) * envelope(np.fft.rfftfreq(n, 1 / FS), (2500, 4500, 6000), 0.0)
    unvoiced = np.fft.irfft(shaped, n)
    level = np.sqrt(np.mean(x[voiced] ** 2)) if voiced.any() else 1.0
    unvoiced *= 0.1 * level / np.sqrt(np.mean(unvoiced ** 2))
    y = ramp * fade * x + (1 - ramp) * unvoiced
    if breathy:
        asp = rng.standard_normal(n)
        asp = np.convolve(asp, [1, -0.9], "same")
        asp *= 0.5 * level / np.sqrt(np.mean(asp ** 2)) * (1 + 0.5 * np.cos(phase))
        y = y + ramp * asp
    return y, f0, voiced


def utterance(rng, condition):
    """(signal on +-1, f0 truth per frame in Hz with 0 unvoiced)."""
    ranges = {"male": (85, 155), "female": (165, 300), "child": (250, 450), "low": (68, 95),
              "high": (380, 480)}
    lo, hi = ranges.get(condition, ranges[["male", "female"][rng.integers(2)]])
    kind = condition if condition in ("question", "vibrato", "sweep", "transitions",
                                      "glide") else "plain"
    y, f0, voiced = voice(rng, 2.0, kind, lo, hi, breathy=condition == "breathy",
                          creaky=condition == "low")
    if condition.startswith("white") or condition.startswith("babble"):
        snr = float(condition.split("-")[1])
        if condition.startswith("white"):
            noise = rng.standard_normal(y.size)
        else:
            noise = sum(voice(rng, 2.0, "plain", *ranges[["male", "female"][j % 2]])[0]
                        for j in range(4))
        noise *= np.sqrt(np.mean(y ** 2) / np.mean(noise ** 2)) * 10 ** (-snr / 20)
        y = y + noise
    if condition == "silence":
        # Unvoiced stretches become digital silence.
        y = np.where(voiced, y, 0.0)
    y = y / np.max(np.abs(y)) * (10 ** (-50 / 20) if condition == "low-level" else 0.7)
    y = np.round(y * 32768) / 32768  # 16-bit samples, as a file would hold them
    frames = (y.size - 1) // LFRAME + 1
    centres = np.arange(frames) * LFRAME
    truth = np.where(voiced[centres], f0[centres], 0.0)
    return y, truth


CONDITIONS = ["male", "female", "child", "question", "vibrato", "sweep", "breathy", "white-20",
              "white-10", "white-5", "babble-20", "babble-10", "babble-5", "transitions",
              "low-level", "silence", "low", "high", "white-0", "glide"]
# The conditions added later come last, so that each condition keeps its seed.
FIRST = 16


def scores(estimate, truth):
    ev, tv = estimate > 0, truth > 0
    both = ev & tv
    ratio = np.where(both, estimate / np.where(tv, truth, 1.0), 1.0)
    gross = both & (np.abs(ratio - 1) > 0.2)
    fine = both & ~gross
    return dict(frames=truth.size, vde=np.mean(ev != tv),
                gpe=gross.sum() / max(1, both.sum()),
                fpe=float(np.mean(np.abs(1200 * np.log2(ratio[fine])))) if fine.any() else 0.0,
                ffe=(np.sum(ev != tv) + gross.sum()) / truth.size)


LIVE = False


def track(y, f0meth, f0acc, fs=None):
    fs = fs or FS
    if LIVE:
        s = zub.AnalysisStream(fs, live=True, f0meth=f0meth, f0acc=f0acc, zfill=0)
        step = fs // 100
        parts = [s.push(y[k:k + step]).f0 for k in range(0, y.size, step)] + [s.finish().f0]
        return np.concatenate(parts)
    f0 = zub.pitch(y, fs, f0meth=f0meth)
    if f0acc:
        fv = zub.voicing(y, f0, fs)
        f0 = zub.refine_pitch(y, f0, fv, fs, f0acc=f0acc, f0meth=f0meth)
    return f0


PRAAT_SCRIPT = DATA / "praat_pitch.praat"
REAL = ("cards_001", "librivox_0880", "librivox_0930")
# Other real speech, used with --praat where installed: 16 kHz readings and 48 kHz voices;
# the recordings of tests/data come from the first (tests/data/README.md) and are not
# counted twice.
MORE_SPEECH = [pathlib.Path("/usr/share/pocketsphinx/test/data"),
               pathlib.Path("/usr/share/sounds/alsa")]
BUNDLED = {"cards/001.wav", "librivox/sense_and_sensibility_01_austen_64kb-0880.wav",
           "librivox/sense_and_sensibility_01_austen_64kb-0930.wav"}


def praat(name, frames):
    """Praat's track of a recording of tests/data on this frame grid."""
    return praat_on_grid(DATA / f"{name}.praat.f0", frames)


def praat_on_grid(path, frames):
    """A Praat track ("time f0" lines) on our frame grid, 5 ms at every rate: (f0, matched),
    each frame taking the nearest Praat frame within 2.5 ms."""
    t, f = np.loadtxt(path, unpack=True)
    ours = np.arange(frames) * LFRAME / FS
    i = np.clip(np.searchsorted(t, ours), 1, t.size - 1)
    i = np.where(np.abs(t[i - 1] - ours) < np.abs(t[i] - ours), i - 1, i)
    return np.where(np.abs(t[i] - ours) <= 0.0025, f[i], 0.0), np.abs(t[i] - ours) <= 0.0025


def run_praat(wav, out):
    """Praat's track of a WAV file, written to out with the reference tracks' script."""
    command = ["praat", "--run", str(PRAAT_SCRIPT), str(pathlib.Path(wav).resolve())]
    done = subprocess.run(command, capture_output=True, text=True, check=True)
    pathlib.Path(out).write_text(done.stdout)


def row(name, s):
    return (f"| {name} | {s['frames']} | {100 * s['vde']:.1f} | {100 * s['gpe']:.1f} | "
            f"{s['fpe']:.1f} | {100 * s['ffe']:.1f} |")


def praat_report(sets, methods, tmp):
    """Praat scored on the ground-truth set; where each tracker's voicing differs from
    Praat's, whose side the truth takes; and both trackers against Praat on all the real
    speech at hand."""
    ours = {m: ([], []) for m in methods}
    theirs = ([], [])
    print("\nPraat (To Pitch (ac), 5 ms, 60-500 Hz, default costs) on the same set\n")
    print("| Condition | Frames | VDE (%) | GPE (%) | FPE (cents) | FFE (%) |")
    print("|---|---|---|---|---|---|")
    for condition, items in sets.items():
        est, truth = [], []
        for u, (y, t) in enumerate(items):
            wav = tmp / f"{condition}-{u}.wav"
            zub.write_wav(wav, y, FS)
            run_praat(wav, wav.with_suffix(".f0"))
            ref, matched = praat_on_grid(wav.with_suffix(".f0"), t.size)
            est.append(ref[matched])
            truth.append(t[matched])
            for m in methods:
                ours[m][0].append(zub.pitch(y, FS, f0meth=m)[matched] > 0)
                ours[m][1].append(ref[matched] > 0)
        est, truth = np.concatenate(est), np.concatenate(truth)
        theirs[0].append(est)
        theirs[1].append(truth)
        print(row(condition, scores(est, truth)))
    print(row("**all**", scores(np.concatenate(theirs[0]), np.concatenate(theirs[1]))))

    voiced = np.concatenate(theirs[1]) > 0
    print("\nWhere a tracker's voicing differs from Praat's on the set, whose side the truth "
          "takes\n")
    print("| Tracker | Frames differing from Praat (%) | Truth with the tracker | "
          "Truth with Praat |")
    print("|---|---|---|---|")
    for m in methods:
        mine, praats = np.concatenate(ours[m][0]), np.concatenate(ours[m][1])
        differ = mine != praats
        print(f"| --f0meth={m} | {differ.sum()} ({100 * differ.mean():.2f}) | "
              f"{np.sum(differ & (mine == voiced))} | {np.sum(differ & (praats == voiced))} |")

    recordings = [DATA / f"{name}.wav" for name in REAL]
    recordings += [wav for folder in MORE_SPEECH for wav in sorted(folder.rglob("*.wav"))
                   if wav.relative_to(folder).as_posix() not in BUNDLED]
    print(f"\nVoicing against Praat on {len(recordings)} recordings (tests/data and, where "
          "installed, pocketsphinx-testdata and alsa-utils' sounds)\n")
    print("| Tracker | Frames | Voicing differs (%) | Gross errors (%) |")
    print("|---|---|---|---|")
    tracks = []
    for n, wav in enumerate(recordings):
        y, fs = zub.read_audio(wav)
        out = tmp / f"real-{n}.f0"
        run_praat(wav, out)
        tracks.append((y if y.ndim == 1 else y[:, 0], fs, out))
    for m in methods:
        est, ref = [], []
        for y, fs, out in tracks:
            f0 = zub.pitch(y, fs, f0meth=m)
            theirs, matched = praat_on_grid(out, f0.size)
            est.append(f0[matched])
            ref.append(theirs[matched])
        s = scores(np.concatenate(est), np.concatenate(ref))
        print(f"| --f0meth={m} | {s['frames']} | {100 * s['vde']:.2f} | {100 * s['gpe']:.2f} |")

SPTK_PITCH = pathlib.Path("/usr/libexec/sptk/bin/pitch")
NOISE = pathlib.Path("/usr/share/sounds/alsa/Noise.wav")


def sptk_track(y, fs, algorithm, tmp):
    """SPTK's RAPT (0) or SWIPE' (1) f0 per 5 ms frame, 60-500 Hz, on 16-bit scaled floats."""
    raw = tmp / "peer.f32"
    (np.asarray(y) * 32768).astype("<f4").tofile(raw)
    command = [str(SPTK_PITCH), "-a", str(algorithm), "-s", str(fs / 1000), "-p",
               str(round(fs * 0.005)), "-L", "60", "-H", "500", "-o", "1", str(raw)]
    done = subprocess.run(command, capture_output=True, check=True)
    return np.frombuffer(done.stdout, "<f4").astype(float)


def peer_tracks(wav, y, fs, frames, tmp):
    """The three peers' f0 on our grid of `frames` frames, NaN where a peer has no frame."""
    out = np.full((3, frames), np.nan)
    run_praat(wav, tmp / "peer.f0")
    f, matched = praat_on_grid(tmp / "peer.f0", frames)
    out[0, matched] = f[matched]
    for row_, algorithm in ((1, 0), (2, 1)):
        f = sptk_track(y, fs, algorithm, tmp)[:frames]
        out[row_, :f.size] = f
    return out


def consensus(peers):
    """(agreed mask, reference f0 with 0 unvoiced) of the frames where the peers agree."""
    known = ~np.isnan(peers).any(axis=0)
    p = np.nan_to_num(peers)
    voiced = p > 0
    median = np.median(p, axis=0)
    allvoiced = voiced.all(axis=0) & known
    close = allvoiced & (np.abs(p / np.where(median > 0, median, 1.0) - 1) <= 0.2).all(axis=0)
    allunvoiced = known & ~voiced.any(axis=0)
    agreed = close | allunvoiced
    return agreed, np.where(close, median, 0.0)


def speech_recordings():
    """(name, path) of the real speech at hand: tests/data, then installed recordings."""
    found = [(name, DATA / f"{name}.wav") for name in REAL]
    for folder in MORE_SPEECH:
        for wav in sorted(folder.rglob("*.wav")):
            if wav.relative_to(folder).as_posix() not in BUNDLED and wav != NOISE:
                origin = "pocketsphinx" if "pocketsphinx" in folder.parts else "alsa"
                found.append((f"{origin}/{wav.relative_to(folder).as_posix()}", wav))
    return found


def consensus_report(methods, refinements, tmp):
    """Both trackers against the three-peer consensus on real speech, and on steady noise."""
    recordings = speech_recordings()
    tracks = []
    for name, wav in recordings:
        y, fs = zub.read_audio(wav)
        y = y if y.ndim == 1 else y[:, 0]
        frames = zub.pitch(y, fs).size
        agreed, ref = consensus(peer_tracks(wav, y, fs, frames, tmp))
        tracks.append((name, y, fs, agreed, ref))
    total = sum(a.size for _, _, _, a, _ in tracks)
    agreed_all = sum(a.sum() for _, _, _, a, _ in tracks)
    voiced_all = sum((r[a] > 0).sum() for _, _, _, a, r in tracks)
    print(f"\nAgainst the consensus of Praat, RAPT and SWIPE' on {len(tracks)} recordings: "
          f"all three agree on {agreed_all} of {total} frames ({100 * agreed_all / total:.1f} %), "
          f"{voiced_all} of them voiced by all\n")
    print("| Tracker | Voicing errors | Voiced by all, called unvoiced (% of those) | "
          "Unvoiced by all, called voiced | Gross errors |")
    print("|---|---|---|---|---|")
    per_recording = {}
    for m in methods:
        for r in refinements:
            miss = false = gross = 0
            for name, y, fs, agreed, ref in tracks:
                f0 = track(y, m, r, fs)[:agreed.size]
                a = agreed[:f0.size]
                est, want = f0[a], ref[:f0.size][a]
                mi = int(np.sum((want > 0) & (est <= 0)))
                fa = int(np.sum((want <= 0) & (est > 0)))
                both = (want > 0) & (est > 0)
                gr = int(np.sum(both & (np.abs(est / np.where(both, want, 1) - 1) > 0.2)))
                miss, false, gross = miss + mi, false + fa, gross + gr
                per_recording.setdefault(name, []).append(f"{mi}/{fa}/{gr}")
            print(f"| --f0meth={m} --f0acc={r} | {miss + false} | {miss} "
                  f"({100 * miss / max(1, voiced_all):.2f}) | {false} | {gross} |")
    print("\nPer recording, missed/false/gross for each row above in turn:\n")
    for name, cells in per_recording.items():
        print(f"  {name}: {'  '.join(cells)}")
    if NOISE.exists():
        y, fs = zub.read_audio(NOISE)
        y = y if y.ndim == 1 else y[:, 0]
        y16 = zub.resample(y, fs, 16000)
        print(f"\nVoiced frames in {NOISE.name} (steady noise, {y.size / fs:.2f} s):\n")
        print("| Tracker | at 48 kHz | at 16 kHz |")
        print("|---|---|---|")
        for m in methods:
            for r in refinements:
                native = int(np.sum(track(y, m, r, fs) > 0))
                low = int(np.sum(track(y16, m, r, 16000) > 0))
                print(f"| --f0meth={m} --f0acc={r} | {native} | {low} |")


def store_consensus(tmp):
    for name in REAL:
        wav = DATA / f"{name}.wav"
        y, fs = zub.read_audio(wav)
        frames = zub.pitch(y, fs).size
        agreed, ref = consensus(peer_tracks(wav, y, fs, frames, tmp))
        values = np.where(agreed, ref, -1.0)
        lines = [f"{k * 0.005:.3f} {v:.3f}" for k, v in enumerate(values)]
        (DATA / f"{name}.consensus.f0").write_text("\n".join(lines) + "\n")


def main(argv):
    global FS, LFRAME, LIVE
    LIVE = "--live" in argv
    rate = next((int(a.split("=")[1]) for a in argv if a.startswith("--rate=")), None)
    if rate:  # the same voices made at another rate, their harmonics up to its Nyquist
        FS, LFRAME = rate, rate // 200
    methods = [int(a.split("=")[1]) for a in argv if a.startswith("--f0meth=")] or [0, 1]
    refinements = [int(a.split("=")[1]) for a in argv if a.startswith("--f0acc=")] or [0, 2]
    settings = [(m, r) for m in methods for r in refinements]
    seed = next((int(a.split("=")[1]) for a in argv if a.startswith("--seed=")), 2026)
    per = 8  # utterances of 2 s per condition
    sets = {}
    for c, condition in enumerate(CONDITIONS):
        rng = np.random.default_rng([seed, c])
        sets[condition] = [utterance(rng, condition) for _ in range(per)]
    for f0meth, f0acc in settings:
        print(f"\nThe tracker --f0meth={f0meth} with --f0acc={f0acc}; {per} utterances of 2 s "
              f"per condition, seed {seed}\n")
        print("| Condition | Frames | VDE (%) | GPE (%) | FPE (cents) | FFE (%) |")
        print("|---|---|---|---|---|---|")
        everything = ([], [])
        for condition, items in sets.items():
            est = np.concatenate([track(y, f0meth, f0acc) for y, _ in items])
            truth = np.concatenate([t for _, t in items])
            everything[0].append(est)
            everything[1].append(truth)
            print(row(condition, scores(est, truth)))
        print(row("**all**", scores(np.concatenate(everything[0]), np.concatenate(everything[1]))))
        print(row(f"**the first {FIRST}**", scores(np.concatenate(everything[0][:FIRST]),
                                                   np.concatenate(everything[1][:FIRST]))))
        print("\nReal speech against Praat:\n")
        print("| Recording | Frames | VDE (%) | GPE (%) | FPE (cents) | FFE (%) |")
        print("|---|---|---|---|---|---|")
        for name in REAL:
            y, rate = zub.read_audio(DATA / f"{name}.wav")
            est = track(y, f0meth, f0acc, rate)
            ref, matched = praat(name, est.size)
            print(row(name, scores(est[matched], ref[matched])))
    if "--consensus" in argv or "--store-consensus" in argv:
        if shutil.which("praat") is None or not SPTK_PITCH.exists():
            sys.exit("pitch_truth.py: --consensus needs Praat and SPTK (Debian packages praat "
                     "and sptk)")
        with tempfile.TemporaryDirectory() as tmp:
            if "--store-consensus" in argv:
                store_consensus(pathlib.Path(tmp))
            if "--consensus" in argv:
                consensus_report(methods, refinements, pathlib.Path(tmp))
    if "--praat" in argv:
        if shutil.which("praat") is None:
            sys.exit("pitch_truth.py: --praat needs Praat (Debian package praat)")
        with tempfile.TemporaryDirectory() as tmp:
            praat_report(sets, methods, pathlib.Path(tmp))


if __name__ == "__main__":
    main(sys.argv[1:])
