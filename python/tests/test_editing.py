"""A voice as users edit it: one pitch contour, whose edits are never lost and keep the
level, and messages that lead somewhere."""
import warnings

import numpy as np
import pytest

import zub

WIDE = "/usr/share/sounds/alsa/Front_Center.wav"  # alsa-utils: 48 kHz female speech


@pytest.fixture(scope="module")
def female():
    x, fs = zub.read_audio(WIDE)
    return zub.analyze(x, fs)


def db(y):
    return 10 * np.log10(np.mean(y ** 2))


def test_an_edit_of_one_pitch_field_is_never_lost(female):
    # Before, synthesize and save read lf0 alone: an edit of f0 came out unedited, with no
    # word. Now the two must agree, and a new contour is given as such.
    a = female
    new = a.f0 * 1.5
    for edited in (a._replace(f0=new), a._replace(lf0=zub.f0_to_lf0(new))):
        with pytest.raises(ValueError, match="a.f0 and a.lf0 disagree from frame 20"):
            zub.synthesize(edited)
        with pytest.raises(ValueError, match="disagree"):
            zub.save(edited, "/nonexistent/never-written")
    by_f0, by_lf0 = zub.synthesize(a, f0=new), zub.synthesize(a, lf0=zub.f0_to_lf0(new))
    assert np.array_equal(by_f0, by_lf0)
    assert not np.array_equal(by_f0, zub.synthesize(a))
    assert np.array_equal(zub.synthesize(a, f0=a.f0), zub.synthesize(a))  # no edit: as before
    both = a.with_f0(new)
    assert np.array_equal(both.lf0, zub.f0_to_lf0(new))
    zub.synthesize(both)  # agrees: taken as it is


@pytest.mark.parametrize("rate", [16000, 48000])
def test_any_edited_contour_keeps_the_level(rate):
    # x1.5, x2, a glide up an octave, a contour of another speaker: each within 1 dB of the
    # unmodified level; the same contours as bare streams, with no analysed track to keep
    # the level by, lose up to 6.4 dB (the bound fails without the reference).
    x, fs = zub.read_audio(WIDE, fs=rate)
    a = zub.analyze(x, fs)
    voiced = a.f0 > 0
    glide = np.where(voiced, a.f0 * np.exp(np.linspace(0, np.log(2), a.f0.size)), 0.0)
    base = db(zub.synthesize(a))
    for name, new in [("x1.5", a.f0 * 1.5), ("x2", a.f0 * 2), ("glide", glide)]:
        kept = db(zub.synthesize(a, f0=new)) - base
        bare = db(zub.synthesize(new, a.cc, a.fv, fs)) - base
        assert abs(kept) < 1.0, (name, kept)
        assert bare < -2.5, (name, bare)


def test_messages_that_lead_somewhere(female, tmp_path, speech):
    a = female
    x, fs = speech
    # analyze takes no lf0: the hint says how to make Hz of a log-f0.
    lf0 = zub.analyze(x, fs).lf0
    with pytest.raises(ValueError, match=r"log-f0\? zub.lf0_to_f0 gives Hz") as raised:
        zub.analyze(x, fs, f0=lf0)
    assert "lf0=" not in str(raised.value)
    # A stream's name for its set's.
    zub.save(a, tmp_path / "utt")
    for name in ("utt.cc", "utt.lf0", "utt.json"):
        assert zub.load(tmp_path / name).f0.size == a.f0.size
    # A short repr.
    text = repr(a)
    assert "\n" not in text and len(text) < 300 and "286 frames at 48000 Hz" in text
    # Scaled cepstra synthesised as unscaled: a peak no speech has, said.
    with pytest.warns(zub.ZubWarning, match="peaks at .* times full scale: with htsscale=0"):
        zub.synthesize(a.f0, a.cc, a.fv, a.fs, htsscale=0)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        zub.synthesize(a)
    # A missing folder, named.
    with pytest.raises(OSError, match=f"the folder {tmp_path / 'nodir'} does not exist"):
        zub.save(a, tmp_path / "nodir" / "utt")
