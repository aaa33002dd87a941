"""One rule for tests that need what a machine may lack: the shell helper that CTest and
the Makefile use and this suite's helper read ZUB_REQUIRE_ALL_TESTS alike."""
import os
import pathlib
import subprocess

import pytest

from required import required

MISSING = pathlib.Path(__file__).resolve().parents[2] / "tests" / "missing.sh"


@pytest.mark.parametrize("value, want", [(None, False), ("", False), ("0", False),
                                         ("1", True), ("yes", True)])
def test_required_means_the_same_everywhere(value, want, monkeypatch):
    env = {k: v for k, v in os.environ.items() if k != "ZUB_REQUIRE_ALL_TESTS"}
    if value is None:
        monkeypatch.delenv("ZUB_REQUIRE_ALL_TESTS", raising=False)
    else:
        env["ZUB_REQUIRE_ALL_TESTS"] = value
        monkeypatch.setenv("ZUB_REQUIRE_ALL_TESTS", value)
    assert required() == want
    r = subprocess.run([str(MISSING), "valgrind", "apt-get install valgrind"], env=env,
                       capture_output=True, text=True)
    assert r.returncode == (1 if want else 77), r.stdout
    assert "valgrind not found" in r.stdout
