#!/bin/sh
# Writes every stream, WAV file and message of a fixed matrix of runs into OUTDIR, so that
# two builds can be compared byte for byte (diff -r OUT1 OUT2) before and after a change
# that must not alter results: the bundled recordings under the default options and under
# each option that changes the numbers, both pitch trackers, every rate, and the Python
# package's analysis and synthesis.
#   tools/outputs.sh BUILD OUTDIR
set -eu
build=$1
out=$2
top=$(cd "$(dirname "$0")/.." && pwd)
coder=$build/src/coder/zubcoder
decoder=$build/src/decoder/zubdecoder
mkdir -p "$out"
# run NAME COMMAND...: standard output and error and the exit status, kept under NAME.
run() {
  name=$1
  shift
  status=0
  "$@" > "$out/$name.out" 2> "$out/$name.err" || status=$?
  echo "$status" > "$out/$name.status"
}
wide=/usr/share/sounds/alsa/Front_Center.wav
for input in examples/librivox_0870.wav tests/data/cards_001.wav tests/data/librivox_0930.wav; do
  base=$(basename "$input" .wav)
  i=0
  for options in "" "--f0meth=1" "--f0acc=2" "--f0meth=1 --f0acc=2" "--ccmeth=0" "--ccmeth=2" \
    "--ccmeth=3" "--ccmeth=4" "--htsscale=0" "--alpha=0.5 --ccord=24 --lframe=100" "--zfill=0" \
    "--fs=8000" "--fs=22050" "--fs=44100 --f0meth=1"; do
    i=$((i + 1))
    s=$out/$base.a$i
    # shellcheck disable=SC2086
    run "$base.a$i" "$coder" "$top/$input" "$s.lf0" "$s.cc" "$s.fv" $options
  done
done
s=$out/wide
run wide.a "$coder" "$wide" "$s.lf0" "$s.cc" "$s.fv"
run wide.a2 "$coder" "$wide" "$s.2.lf0" "$s.2.cc" "$s.2.fv" --f0meth=1 --f0acc=1
run wide.s "$decoder" "$s.lf0" "$s.cc" "$s.fv" "$s.wav" --fs=48000
a=$out/librivox_0870.a1
j=0
for options in "" "--fpitch=1.3 --fvpitch=0.5" "--fdur=1.15 --fwarp=0.1" \
  "--floud=1 --fpfilt=0.5 --fdrc=0.5" "--fpitch=5 --fdur=9 --fdrc=2" "--wavnorm=1" "--wavfloat=1" \
  "--htsscale=0"; do
  j=$((j + 1))
  # shellcheck disable=SC2086
  run "synth$j" "$decoder" "$a.lf0" "$a.cc" "$a.fv" "$out/synth$j.wav" $options
done
run synth.nofv "$decoder" "$a.lf0" "$a.cc" "$out/synth.nofv.wav"
a8=$out/librivox_0870.a12
run synth.8k "$decoder" "$a8.lf0" "$a8.cc" "$a8.fv" "$out/synth.8k.wav" --fs=8000 --fpfilt=0.3
# Refusals and help: their texts are part of the output.
run help.coder "$coder" --help
run help.decoder "$decoder" --help
run bad.range "$coder" "$top/tests/data/cards_001.wav" "$out/x.lf0" "$out/x.cc" --f0max=100 --f0min=200
run bad.name "$coder" "$top/tests/data/cards_001.wav" "$out/x.lf0" "$out/x.cc" --f0mx=100
run bad.fs "$decoder" "$a.lf0" "$a.cc" "$a.fv" "$out/x.wav" --fs=8000
if [ -d "$build/python" ]; then
  PYTHONPATH=$build/python /usr/bin/python3 - "$top" "$out" <<'PY' > "$out/python.out" 2>&1 || echo "python failed" >> "$out/python.out"
import sys, warnings
import numpy as np
import zub
top, out = sys.argv[1], sys.argv[2]
x, fs = zub.read_audio(top + "/examples/librivox_0870.wav")
for k, opts in enumerate([{}, {"f0meth": 1, "f0acc": 2}, {"htsscale": 0, "ccmeth": 2}]):
    a = zub.analyze(x, fs, **opts)
    np.save(f"{out}/py{k}.f0.npy", a.f0)
    np.save(f"{out}/py{k}.cc.npy", a.cc)
    np.save(f"{out}/py{k}.fv.npy", a.fv)
a = zub.analyze(x, fs)
with warnings.catch_warnings(record=True) as w:
    warnings.simplefilter("always")
    y = zub.synthesize(a.f0, a.cc, a.fv, fs, fpitch=5, fdur=1.15, fpfilt=0.4)
    print([str(m.message) for m in w])
np.save(f"{out}/py.synth.npy", y)
np.save(f"{out}/py.pitch.npy", zub.pitch(x, fs, f0meth=1))
np.save(f"{out}/py.env.npy", zub.cc2env(a.cc, fs, htsscale=1))
np.save(f"{out}/py.cep.npy", zub.cepstrum(x, a.f0, fs))
PY
fi
