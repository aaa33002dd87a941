"""How often the analysis stream gives the batch analysis's frames (f0, voicing and every
cepstral coefficient bit for bit), per recording: the 10 of Debian's pocketsphinx-testdata
at 16 kHz and the 9 of alsa-utils at 48 kHz, pushed in blocks of 777 samples, with the
tracker's reference measured first (as a file read twice), without it (the signal so far),
and live. Prints a Markdown table.
    PYTHONPATH=build/python python3 bench/stream_agreement.py [--f0meth=1] [--lookahead=40]"""
import argparse
import glob

import numpy as np

import zub

parser = argparse.ArgumentParser()
parser.add_argument("--f0meth", type=int, default=0)
parser.add_argument("--lookahead", type=int, default=40)
args = parser.parse_args()
names = sorted(glob.glob("/usr/share/pocketsphinx/test/data/*/*.wav")) + \
    sorted(glob.glob("/usr/share/sounds/alsa/*.wav"))


def streamed(x, fs, **options):
    s = zub.AnalysisStream(fs, f0meth=args.f0meth, **options)
    parts = [s.push(x[k:k + 777]) for k in range(0, x.size, 777)] + [s.finish()]
    return [np.concatenate([getattr(p, n) for p in parts]) for n in ("f0", "fv", "cc")]


def same(a, b):
    return np.sum((a[0] == b[0]) & (a[1] == b[1]) & np.all(a[2] == b[2], axis=1))


print(f"f0meth={args.f0meth}, lookahead {args.lookahead} (live 1)")
print("| recording | frames | reference known | so far | live (voicing agrees) |")
print("|---|---|---|---|---|")
totals = np.zeros(5, dtype=int)
for name in names:
    x, fs = zub.read_audio(name)
    a = zub.analyze(x, fs, f0meth=args.f0meth)
    whole = [a.f0, a.fv, a.cc]
    known = streamed(x, fs, lookahead=args.lookahead,
                     reference=zub.analysis_reference(x, fs, f0meth=args.f0meth))
    sofar = streamed(x, fs, lookahead=args.lookahead)
    live = streamed(x, fs, live=True)
    row = np.array([a.f0.size, same(known, whole), same(sofar, whole), same(live, whole),
                    np.sum((live[0] > 0) == (a.f0 > 0))])
    totals += row
    print(f"| {name.split('/')[-1]} | {row[0]} | {row[1]} | {row[2]} | {row[3]} ({row[4]}) |")
n = totals[0]
print(f"| all | {n} | {100 * totals[1] / n:.2f} % | {100 * totals[2] / n:.2f} % | "
      f"{100 * totals[3] / n:.2f} % ({100 * totals[4] / n:.2f} %) |")
