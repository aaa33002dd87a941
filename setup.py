"""Builds the package's compiled core with the project's CMake build (the target _core,
in a folder of its own under build-wheel/), so that the library's sources, flags and
dependencies (libsndfile, libsoxr) are those of the programs; the version is the
library's. The metadata is in pyproject.toml."""
import os
import pathlib
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent


def version():
    text = (ROOT / "src" / "lib" / "vocoder" / "vocoder.h").read_text()
    return re.search(r'VERSION = "([^"]+)"', text).group(1)


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        target = pathlib.Path(self.get_ext_fullpath(ext.name)).resolve()
        build = pathlib.Path(self.build_temp).resolve() / "cmake"
        configure = ["-DCMAKE_BUILD_TYPE=Release", "-DZUB_BUILD_PYTHON=ON",
                     "-DZUB_BUILD_TESTS=OFF", "-DZUB_BUILD_BENCH=OFF",
                     f"-DPython_EXECUTABLE={sys.executable}"]
        try:  # pybind11's CMake files: Debian's pybind11-dev, or the pybind11 package's own
            import pybind11

            configure.append(f"-Dpybind11_DIR={pybind11.get_cmake_dir()}")
        except ImportError:
            pass
        subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build), *configure], check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "_core", "zub_stub", "-j",
                        str(os.cpu_count() or 2)], check=True)
        built = next((build / "python" / "zub").glob("_core*.so"))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(built, target)
        # The type stub as the build writes it from the option table; in place (an editable
        # install) the template in the sources stays as it is.
        if not self.inplace:
            shutil.copy2(build / "python" / "zub" / "__init__.pyi", target.parent / "__init__.pyi")


setup(
    version=version(),
    packages=["zub", "zub.corpus"],
    package_dir={"": "python"},
    package_data={"zub": ["py.typed"]},
    ext_modules=[CMakeExtension("zub._core")],
    cmdclass={"build_ext": CMakeBuild},
    options={"build": {"build_base": "build-wheel"}},
)
