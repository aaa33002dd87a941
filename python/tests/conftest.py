"""Paths of the built programs and of the recordings, handed over by CTest's environment."""
import os
import pathlib

import pytest

from required import skip_unless_required


def _path(name):
    value = os.environ.get(name)
    if not value:
        skip_unless_required(f"{name} is not set: run these tests through ctest", module=True)
    return pathlib.Path(value)


@pytest.fixture(scope="session")
def coder():
    return str(_path("ZUB_CODER"))


@pytest.fixture(scope="session")
def decoder():
    return str(_path("ZUB_DECODER"))


@pytest.fixture(scope="session")
def voice():
    return str(_path("ZUB_VOICE"))


@pytest.fixture(scope="session")
def data():
    return _path("ZUB_TEST_DATA")


@pytest.fixture(scope="session")
def speech(data):
    """The short recording, read once: (samples float64, fs)."""
    import zub

    return zub.read_wav(data / "cards_001.wav")
