// zub._core: the library's entry points on numpy arrays. The Python layer (zub/__init__.py)
// checks and converts what users pass and calls these with C-contiguous float64 arrays of
// the right sizes; here the arrays are only read and filled. Every call releases the GIL
// around the computation, and keeps no state between calls.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "audiofile.h"
#include "ccanalysis.h"
#include "fdoubleio.h"
#include "fvanalysis.h"
#include "harmonicanalysis.h"
#include "pitchanalysis.h"
#include "vocoder.h"
#include "wavm1616io.h"
#include "windowing.h"

namespace py = pybind11;
using namespace zub;
using Array = py::array_t<double, py::array::c_style | py::array::forcecast>;

namespace {

uint32_t count(const Array& a) {
  if (a.size() > 0xffffffffll) throw std::length_error("array too long for 32-bit sizes");
  return static_cast<uint32_t>(a.size());
}

Array empty1(size_t n) {
  return Array(static_cast<py::ssize_t>(n));
}

Array empty2(size_t rows, size_t cols) {
  return Array({static_cast<py::ssize_t>(rows), static_cast<py::ssize_t>(cols)});
}

void check(int status, const char* what) {
  if (status != 0) throw std::runtime_error(std::string(what) + " failed (out of memory?)");
}

py::tuple analyse(const Array& signal, double fs, uint32_t lframe, uint32_t ccord, uint32_t ccmeth,
                  double f0min, double f0max, uint32_t f0acc, uint32_t f0meth, double alpha,
                  bool htsscale, uint32_t zfill, std::optional<Array> f0given, bool voicing) {
  const uint32_t n = count(signal);
  const uint32_t nframes = static_cast<uint32_t>(getnumanalysisframes(n, lframe, 0));
  analysisoptions o;
  o.lframe = lframe;
  o.ccord = ccord;
  o.ccmeth = static_cast<uint8_t>(ccmeth);
  o.f0min = f0min;
  o.f0max = f0max;
  o.f0acc = f0acc;
  o.f0meth = static_cast<uint8_t>(f0meth);
  o.alpha = alpha;
  o.htsscale = htsscale;
  o.zfill = zfill;
  Array f0 = empty1(nframes), cc = empty2(nframes, ccord + 1);
  std::optional<Array> fv;
  if (voicing) fv = empty1(nframes);
  if (f0given) std::copy(f0given->data(), f0given->data() + nframes, f0.mutable_data());
  std::vector<double> x(signal.data(), signal.data() + n);  // the fill changes its copy
  double* f0p = f0.mutable_data();
  double* ccp = cc.mutable_data();
  double* fvp = fv ? fv->mutable_data() : nullptr;
  bool filled = false;
  int status;
  {
    py::gil_scoped_release release;
    // A fresh generator per call, as a program run on one file starts it.
    randstate rng = randinit(1);
    status = analysewaveform(x.data(), n, fs, o, nframes, f0p, f0given.has_value(), fvp, ccp, rng,
                             &filled);
  }
  check(status, "analysis");
  return py::make_tuple(f0, cc, fv ? py::object(*fv) : py::none(), filled);
}

Array synthesise(Array lf0, Array cc, std::optional<Array> fv, double fs, uint32_t shift,
                 double alpha, double ccalpha, double fpitch, double fvpitch, double fdrc,
                 double fpfilt, double floud, bool htsscale) {
  const uint32_t nframes = count(lf0);
  const uint32_t ccord = static_cast<uint32_t>(cc.shape(1)) - 1;
  const uint32_t nout = getwaveformlength(shift, nframes);
  if (nout == 0) throw std::length_error("output too long for 32-bit sizes");
  // Both are changed in place by the synthesis: work on copies.
  std::vector<double> f(lf0.data(), lf0.data() + nframes), c(cc.data(), cc.data() + cc.size());
  synthesisoptions o;
  o.fpitch = fpitch;
  o.fvpitch = fvpitch;
  o.fdrc = fdrc;
  o.fpfilt = fpfilt;
  o.floud = floud;
  o.htsscale = htsscale;
  o.ccalpha = ccalpha;
  Array out = empty1(nout);
  double* y = out.mutable_data();
  const double* v = fv ? fv->data() : nullptr;
  int status;
  {
    py::gil_scoped_release release;
    status =
        synthesisewaveform(f.data(), c.data(), v, nframes, ccord, fs, shift, alpha, o, y, nout);
  }
  check(status, "synthesis");
  return out;
}

py::tuple plan(uint32_t lframe, double alpha, double fpitch, double fvpitch, double fdur,
               double fwarp, double floud, double fpfilt, double fdrc) {
  synthesisrequest r;
  r.lframe = lframe;
  r.alpha = alpha;
  r.fpitch = fpitch;
  r.fvpitch = fvpitch;
  r.fdur = fdur;
  r.fwarp = fwarp;
  r.floud = floud;
  r.fpfilt = fpfilt;
  r.fdrc = fdrc;
  const synthesisplan p = plansynthesis(r);
  const synthesisoptions& o = p.options;
  return py::make_tuple(o.fpitch, o.fvpitch, o.fdrc, o.fpfilt, o.floud, p.shift, p.alpha,
                        p.warnings);
}

Array pitch(const Array& x, double fs, uint32_t lframe, double f0min, double f0max,
            uint32_t f0meth) {
  const uint32_t n = count(x);
  const uint32_t nframes = static_cast<uint32_t>(getnumanalysisframes(n, lframe, 0));
  Array f0 = empty1(nframes);
  double* out = f0.mutable_data();
  int status;
  {
    py::gil_scoped_release release;
    status = trackpitch(static_cast<uint8_t>(f0meth), x.data(), n, fs, lframe, 0, nframes, f0min,
                        f0max, out);
  }
  check(status, "pitch tracking");
  return f0;
}

Array voicing(const Array& x, const Array& f0, double fs, uint32_t lframe) {
  const uint32_t n = count(x), nframes = count(f0);
  Array fv = empty1(nframes);
  double* out = fv.mutable_data();
  int status;
  {
    py::gil_scoped_release release;
    status = getfvoicing(x.data(), n, fs, lframe, 0, nframes, f0.data(), out);
  }
  check(status, "voicing analysis");
  return fv;
}

Array refine(const Array& x, const Array& f0, std::optional<Array> fv, double fs, uint32_t lframe,
             double f0min, double f0max, uint32_t iterations, uint32_t f0meth) {
  const uint32_t n = count(x), nframes = count(f0);
  Array refined = empty1(nframes);
  double* out = refined.mutable_data();
  std::copy(f0.data(), f0.data() + nframes, out);
  const double* v = fv ? fv->data() : nullptr;
  int status;
  {
    py::gil_scoped_release release;
    status = refinetrackedpitch(static_cast<uint8_t>(f0meth), x.data(), n, fs, lframe, 0, nframes,
                                f0min, f0max, iterations, out, v);
  }
  check(status, "pitch refinement");
  return refined;
}

Array cepstrum(const Array& x, const Array& f0, double fs, uint32_t lframe, uint32_t ccord,
               uint32_t ccmeth, double alpha) {
  const uint32_t n = count(x), nframes = count(f0);
  Array cc = empty2(nframes, ccord + 1);
  double* out = cc.mutable_data();
  int status;
  {
    py::gil_scoped_release release;
    status = waveform2cc(x.data(), n, fs, lframe, 0, nframes, f0.data(), ccord, out, alpha,
                         static_cast<uint8_t>(ccmeth));
  }
  check(status, "cepstral analysis");
  return cc;
}

Array cc2env(const Array& cc, double fs, double alpha, uint32_t nfft) {
  const uint32_t nframes = static_cast<uint32_t>(cc.shape(0));
  const uint32_t ccord = static_cast<uint32_t>(cc.shape(1)) - 1;
  Array env = empty2(nframes, nfft / 2 + 1);
  double* out = env.mutable_data();
  int status;
  {
    py::gil_scoped_release release;
    status = cc2logenvelope(cc.data(), ccord, nframes, fs, alpha, nfft, out);
  }
  check(status, "envelope evaluation");
  return env;
}

Array env2cc(const Array& env, double alpha, uint32_t ccord) {
  const uint32_t nframes = static_cast<uint32_t>(env.shape(0));
  const uint32_t nfft = 2 * (static_cast<uint32_t>(env.shape(1)) - 1);
  Array cc = empty2(nframes, ccord + 1);
  double* out = cc.mutable_data();
  int status;
  {
    py::gil_scoped_release release;
    status = logenvelope2cc(env.data(), nframes, nfft, alpha, ccord, out);
  }
  check(status, "envelope conversion");
  return cc;
}

Array f02lf0(const Array& f0) {
  Array out = empty1(f0.size());
  std::copy(f0.data(), f0.data() + f0.size(), out.mutable_data());
  f02logf0(count(f0), out.mutable_data());
  return out;
}

Array lf02f0(const Array& lf0) {
  Array out = empty1(lf0.size());
  std::copy(lf0.data(), lf0.data() + lf0.size(), out.mutable_data());
  logf02f0(count(lf0), out.mutable_data());
  return out;
}

// A reader of the library (fdoubleread, wavreadm1616): its values, or None on failure.
py::object readfile(uint32_t (*read)(const std::string&, std::vector<double>&),
                    const std::string& path) {
  std::vector<double> v;
  uint32_t n;
  {
    py::gil_scoped_release release;
    n = read(path, v);
  }
  if (n == 0) return py::none();
  Array out = empty1(n);
  std::copy(v.begin(), v.end(), out.mutable_data());
  return out;
}

bool writestream(const std::string& path, const Array& values) {
  std::vector<double> v(values.data(), values.data() + values.size());
  py::gil_scoped_release release;
  return fdoublewrite(path, v.data(), count(values), 1) != 0;
}

bool writewav(const std::string& path, const Array& y, bool normalise, double fs, bool asfloat) {
  std::vector<double> v(y.data(), y.data() + y.size());
  py::gil_scoped_release release;
  return audiowrite(path, v.data(), count(y), fs,
                    asfloat ? audioencoding::float32 : audioencoding::pcm16,
                    normalise ? 1 : 0) != 0;
}

// (samples, fs, samples announced by the header) or (None, reason).
py::tuple readaudio(const std::string& path, uint32_t channel) {
  std::vector<double> v;
  audioinfo info;
  std::string reason;
  uint32_t n;
  {
    py::gil_scoped_release release;
    n = audioread(path, channel, v, info, reason);
  }
  if (n == 0) return py::make_tuple(py::none(), reason);
  Array out = empty1(n);
  std::copy(v.begin(), v.end(), out.mutable_data());
  return py::make_tuple(out, info.fs, info.announced);
}

Array resample(const Array& x, double fsin, double fsout) {
  std::vector<double> v;
  int status;
  {
    py::gil_scoped_release release;
    status = audioresample(x.data(), count(x), fsin, fsout, v);
  }
  check(status, "resampling");
  Array out = empty1(v.size());
  std::copy(v.begin(), v.end(), out.mutable_data());
  return out;
}

py::tuple ratedefaultsof(double fs) {
  const ratedefaults d = defaultsforrate(fs);
  return py::make_tuple(d.lframe, d.ccord, d.zfill, d.alpha);
}

py::array_t<int16_t> toint16(const Array& y) {
  py::array_t<int16_t> out(y.size());
  wavdouble2short(count(y), y.data(), out.mutable_data());
  return out;
}

Array normalised(const Array& y) {
  Array out = empty1(y.size());
  std::copy(y.data(), y.data() + y.size(), out.mutable_data());
  wavampnormalize(out.mutable_data(), count(y));
  return out;
}

}  // namespace

PYBIND11_MODULE(_core, m) {
  m.doc() = "The zub vocoder library's entry points; use the functions of the zub package.";
  m.attr("LOGF0_UNVOICED") = LOGF0_UNVOICED;
  m.attr("CC_STREAM_LIMIT") = CC_STREAM_LIMIT;
  m.attr("WAV_MAX_SAMPLES") = WAV_MAX_SAMPLES;
  m.def("analyse", &analyse);
  m.def("synthesise", &synthesise);
  m.def("plan", &plan);
  m.def("pitch", &pitch);
  m.def("voicing", &voicing);
  m.def("refine", &refine);
  m.def("cepstrum", &cepstrum);
  m.def("cc2env", &cc2env);
  m.def("env2cc", &env2cc);
  m.def("f02lf0", &f02lf0);
  m.def("lf02f0", &lf02f0);
  m.def("findbadlogf0",
        [](const Array& a, double fs) { return findbadlogf0(a.data(), count(a), fs); });
  m.def("findbadcc", [](const Array& a) { return findbadcc(a.data(), count(a)); });
  m.def("findbadfv", [](const Array& a, double fs) { return findbadfv(a.data(), count(a), fs); });
  m.def("countclipped", [](const Array& a) { return wavcountclipped(a.data(), count(a)); });
  m.def("numframes",
        [](uint32_t n, uint32_t lframe) { return getnumanalysisframes(n, lframe, 0); });
  m.def("waveformlength", &getwaveformlength);
  m.def("readstream", [](const std::string& path) { return readfile(fdoubleread, path); });
  m.def("writestream", &writestream);
  m.def("readwav", [](const std::string& path) { return readfile(wavreadm1616, path); });
  m.def("writewav", &writewav);
  m.def("readaudio", &readaudio);
  m.def("resample", &resample);
  m.def("ratedefaults", &ratedefaultsof);
  m.attr("MIN_RATE") = AUDIO_MIN_RATE;
  m.attr("MAX_RATE") = AUDIO_MAX_RATE;
  m.def("toint16", &toint16);
  m.def("normalised", &normalised);
}
