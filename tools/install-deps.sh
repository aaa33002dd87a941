#!/bin/sh
# Installs the Debian packages that a job needs and that are missing: as root with
# apt-get; otherwise prints the one command to run and fails. Used by ./run and by CI.
#   tools/install-deps.sh demo|test
set -eu
demo="make cmake g++ pkg-config libsndfile1-dev libsoxr-dev nlohmann-json3-dev python3 python3-numpy
  python3-matplotlib"
# Tests add GoogleTest, Google Benchmark, valgrind, and clang with its sanitizer and
# fuzzer runtimes; setpriv (util-linux) runs the write-permission tests as another user.
# The Python package adds pybind11, the interpreter's headers and pytest; its corpus
# command Dask (distributed, with psutil) and tqdm. sox converts the test recordings to other
# rates and formats; alsa-utils brings 48 kHz voice prompts, real wideband speech.
test="$demo libgtest-dev libgmock-dev libbenchmark-dev valgrind clang libclang-rt-14-dev util-linux
  python3-dev pybind11-dev python3-pybind11 python3-pytest python3-pytest-timeout python3-dask python3-distributed
  python3-tqdm python3-psutil python3-venv python3-setuptools python3-wheel python3-build sox
  alsa-utils"
case "${1:-}" in
  demo) wanted="$demo" ;;
  test) wanted="$test" ;;
  *) echo "usage: $0 demo|test" >&2; exit 2 ;;
esac
missing=""
for p in $wanted; do
  if ! dpkg-query -W -f='${Status}' "$p" 2> /dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
[ -z "$missing" ] && exit 0
command="apt-get update && apt-get install -y --no-install-recommends$missing"
if [ "$(id -u)" -ne 0 ]; then
  echo "Missing Debian packages:$missing" >&2
  echo "Install them with:  sudo sh -c '$command'" >&2
  exit 1
fi
echo "Installing:$missing"
export DEBIAN_FRONTEND=noninteractive
sh -c "$command"
