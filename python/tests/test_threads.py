"""Many analyses and syntheses at once from a thread pool give exactly the serial results:
the library keeps no state between calls (each owns its random generator) and every call
releases the GIL."""
from concurrent.futures import ThreadPoolExecutor

import numpy as np

import zub


def job(x, options):
    a = zub.analyze(x, 16000, **options)
    y = zub.synthesize(a.f0, a.cc, a.fv, fpitch=1.2, fs=16000)  # noise, harmonics, fill: all random draws
    return a.f0, a.cc, a.fv, y


def test_thread_pool_gives_serial_results(data):
    signals = []
    for name in ("cards_001.wav", "librivox_0880.wav", "librivox_0930.wav"):
        x, _ = zub.read_wav(data / name)
        x16 = np.round(x * 32768).astype(np.int16)
        x16[2000:5000] = 0  # digital silence, so that the fill noise is drawn too
        signals.append(x16)
    work = [(signals[i % 3], options) for i in range(8)
            for options in ({}, {"ccmeth": 0, "f0acc": 1})]
    serial = [job(x, o) for x, o in work]
    with ThreadPoolExecutor(max_workers=6) as pool:
        for _ in range(2):
            concurrent = list(pool.map(lambda w: job(*w), work))
            for got, want in zip(concurrent, serial):
                for g, w in zip(got, want):
                    assert np.array_equal(g, w)
