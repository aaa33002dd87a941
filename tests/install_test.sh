#!/usr/bin/env bash
# Installs the build into a temporary prefix and builds a small consumer of the library
# against it twice: with CMake's find_package and with pkg-config; both must run.
#   tests/install_test.sh <build-folder> <source-folder>
set -euo pipefail
build="$1"
src="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" > /dev/null
for f in bin/zubcoder bin/zubdecoder share/man/man1/zubcoder.1 share/man/man1/zubdecoder.1 include/zub/ccanalysis.h include/zub/zub.h; do
  [ -e "$work/prefix/$f" ] || { echo "missing $f"; exit 1; }
done
"$work/prefix/bin/zubcoder" | grep -q "=== ZUBCODER v"
# The Python package, where the system interpreter looks under the prefix.
site="$(find "$work/prefix" -type d -name zub -path '*dist-packages*' | head -1)"
[ -n "$site" ] && [ -e "$site/__init__.pyi" ] || { echo "missing the Python package"; exit 1; }
PYTHONPATH="$(dirname "$site")" "${PYTHON:-/usr/bin/python3}" -c \
  "import zub, numpy; a = zub.analyze(numpy.zeros(1600), 16000); assert a.cc.shape == (20, 40)"
PYTHONPATH="$(dirname "$site")" "$work/prefix/bin/zub-corpus" --help | grep -q "analyse"
# CMake package.
cmake -S "$src/tests/consumer" -B "$work/cm" -DCMAKE_PREFIX_PATH="$work/prefix" > /dev/null
cmake --build "$work/cm" > /dev/null
"$work/cm/consumer"
# pkg-config, from a moved prefix (the .pc file locates itself).
mv "$work/prefix" "$work/moved"
pc="$(find "$work/moved" -name zub.pc)"
flags="$(PKG_CONFIG_PATH="$(dirname "$pc")" pkg-config --cflags --libs zub)"
# shellcheck disable=SC2086
g++ "$src/tests/consumer/consumer.cpp" $flags -o "$work/pc-consumer"
"$work/pc-consumer"
