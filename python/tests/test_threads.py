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


INTERRUPTED = r"""
import json, os, signal, sys, threading, time
import numpy as np
import zub
x, fs = zub.read_audio(sys.argv[1])
ten = np.tile(x, 600 * fs // x.size + 1)[:600 * fs]  # ten minutes: tens of seconds of work
frames = 120000
calls = {
    "analyze": lambda: zub.analyze(ten, fs),
    "analyze f0meth=1 f0acc=2": lambda: zub.analyze(ten, fs, f0meth=1, f0acc=2),
    "pitch": lambda: zub.pitch(ten, fs, f0meth=1),
    "cepstrum": lambda: zub.cepstrum(ten, np.full(frames, 120.0), fs, ccmeth=2),
    "synthesize": lambda: zub.synthesize(np.full(frames, 120.0),
                                         np.tile([-3.0] + [0.1] * 39, (frames, 1)),
                                         np.full(frames, 4000.0), fs),
}
delays = {}
for name, call in list(calls.items()) * 2:  # twice: the quicker of two, against the machine's load
    sent = []
    def interrupt():
        time.sleep(0.5)
        sent.append(time.perf_counter())
        os.kill(os.getpid(), signal.SIGINT)
    t = threading.Thread(target=interrupt)
    t.start()
    try:
        call()
        delays.setdefault(name, []).append(None)
    except KeyboardInterrupt:
        delays.setdefault(name, []).append(time.perf_counter() - sent[0])
    t.join()
print(json.dumps(delays))
"""


def test_ctrl_c_stops_a_long_call_at_once(data):
    """SIGINT during a call on ten minutes of audio raises KeyboardInterrupt within half a
    second (a new interpreter, so that the signal reaches no one else)."""
    import json
    import subprocess
    import sys

    done = subprocess.run([sys.executable, "-c", INTERRUPTED, data / "cards_001.wav"],
                          capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr
    delays = json.loads(done.stdout)
    assert len(delays) == 5
    for name, both in delays.items():
        assert None not in both and min(both) < 0.5, (name, both)


ENDED_WITH_DAEMONS = r"""
import sys, threading, time
import numpy as np
import zub
x = np.random.default_rng(1).standard_normal(16000 * 9) * 0.1
def work():
    while True:
        zub.analyze(x, 16000)  # its lock released throughout
for _ in range(3):
    threading.Thread(target=work, daemon=True).start()
time.sleep(0.3)
print("done")
"""


def test_a_script_that_ends_with_daemon_threads_in_a_call_exits_cleanly():
    """A script whose daemon threads are inside calls when it ends exits with status 0:
    their calls end while the interpreter finalizes, and taking Python's lock back then
    must not abort the process (before, three runs in five ended with SIGABRT and
    "terminate called without an active exception")."""
    import subprocess
    import sys

    for _ in range(5):
        done = subprocess.run([sys.executable, "-c", ENDED_WITH_DAEMONS], capture_output=True,
                              text=True, timeout=120)
        assert (done.returncode, done.stdout) == (0, "done\n"), done.stderr
        assert "terminate" not in done.stderr


def test_threads_saving_one_name_leave_one_whole_set(speech, tmp_path):
    # Two analyses of different orders saved to one name at once: their sets' renames
    # interleaved into a mixed set (a .cc of one order beside a .json of the other) that
    # load refused, in a third of the trials. Each set is now whole: one or the other.
    x, fs = speech
    analyses = [zub.analyze(x, fs, ccord=order) for order in (24, 39)]
    base = tmp_path / "u"
    with ThreadPoolExecutor(2) as pool:
        for _ in range(60):
            list(pool.map(lambda a: zub.save(a, base), analyses))
            back = zub.load(base)
            assert back.ccord in (24, 39)
            a = analyses[back.ccord == 39]
            assert np.array_equal(back.cc, a.cc.astype(np.float32))
