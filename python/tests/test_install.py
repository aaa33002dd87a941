"""The package as users install it, from a clean copy of the tree: pip into a fresh venv
that sees Debian's numpy, and a wheel built from the copy into a second venv. Each imports
zub from its own site folder, away from the tree, and runs a round trip."""
import os
import pathlib
import shutil
import subprocess
import sys

from required import skip_unless_required

ROOT = pathlib.Path(__file__).resolve().parents[2]
ROUND_TRIP = """
import sys, numpy as np, zub
assert zub.__file__.startswith(sys.prefix), zub.__file__
x, fs = zub.read_audio(sys.argv[1])
a = zub.analyze(x, fs)
y = zub.synthesize(a)
assert a.f0.size == (x.size - 1) // 80 + 1 and y.size == 80 * (a.f0.size + 1) + 1
assert 0.5 < np.std(y) / np.std(x) < 2
# The type stub as the build writes it: the option table's keywords in place of its marks.
stub = open(zub.__file__.replace("__init__.py", "__init__.pyi")).read()
marks = [line for line in stub.splitlines() if line.strip().startswith("#: ")]
assert "    fpitch: float = 1.0," in stub and not marks, stub
print(zub.__version__)
"""


def tools_missing():
    try:
        import build  # noqa: F401
        import setuptools  # noqa: F401
    except ImportError:
        return True
    return subprocess.run([sys.executable, "-m", "venv", "--help"],
                          capture_output=True).returncode != 0


def test_pip_install_and_wheel_into_fresh_venvs(tmp_path, data):
    if tools_missing():
        skip_unless_required("needs python3-venv, python3-build and python3-setuptools")
    tree = tmp_path / "tree"
    shutil.copytree(ROOT, tree, ignore=shutil.ignore_patterns(
        ".git", "build", "build-*", "dist", "out", "*.egg-info", "__pycache__"))
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    env["PIP_NO_INDEX"] = "1"  # everything comes from Debian's packages: nothing is fetched
    coder = os.environ.get("ZUB_CODER")
    want = subprocess.run([coder, "--version"], capture_output=True, text=True,
                          check=True).stdout.split()[-1] if coder else None

    def venv(name):
        folder = tmp_path / name
        subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", folder],
                       check=True)
        return folder / "bin"

    def round_trip(bindir):
        done = subprocess.run([bindir / "python", "-c", ROUND_TRIP, data / "cards_001.wav"],
                              cwd=tmp_path, env=env, capture_output=True, text=True)
        assert done.returncode == 0, done.stderr
        return done.stdout.strip()

    first = venv("venv")
    r = subprocess.run([first / "pip", "install", "--no-build-isolation", tree], cwd=tmp_path,
                       env=env, capture_output=True, text=True)
    assert r.returncode == 0, r.stdout[-3000:] + r.stderr[-3000:]
    version = round_trip(first)
    assert want is None or version == want
    assert (first / "zub-corpus").exists()

    r = subprocess.run([sys.executable, "-m", "build", "--wheel", "--no-isolation"], cwd=tree,
                       env=env, capture_output=True, text=True)
    assert r.returncode == 0, r.stdout[-3000:] + r.stderr[-3000:]
    wheels = list((tree / "dist").glob("zub-*.whl"))
    assert len(wheels) == 1 and version in wheels[0].name
    second = venv("venv2")
    r = subprocess.run([second / "pip", "install", wheels[0]], cwd=tmp_path, env=env,
                       capture_output=True, text=True)
    assert r.returncode == 0, r.stderr[-3000:]
    assert round_trip(second) == version
