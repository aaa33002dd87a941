// zub._core: the vocoder unit's door on numpy arrays. The Python layer (zub/__init__.py)
// checks and converts what users pass, with the option table given here, and calls these
// by keyword with C-contiguous float64 arrays of the right sizes; here the arrays are only
// read and filled. A failed call raises with the library's reason (ValueError for what the
// library refused, MemoryError for a workspace it could not allocate). Every call releases
// the GIL around the computation, and keeps no state between calls. The long ones stop
// within a frame when Ctrl-C (or any signal whose handler raises) arrives: see interruptible.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <optional>
#include <system_error>
#include <thread>
#include <stdexcept>
#include <string>
#include <vector>

#include "audiofile.h"
#include "description.h"
#include "fdoubleio.h"
#include "paramread.h"
#include "vocoder.h"
#include "wavm1616io.h"

namespace py = pybind11;
using namespace zub;
using Array = py::array_t<double, py::array::c_style | py::array::forcecast>;

namespace {

// Python's lock released around work in C++ and taken back after it. A thread whose work
// ends while the interpreter is finalizing (a daemon thread of a script that has ended) must
// not take it back: Python would end the thread with pthread_exit inside the taking, whose
// unwinding through pybind11's noexcept release aborts the process ("terminate called
// without an active exception") after a run that had succeeded. Such a thread waits for
// the process to end instead, as Python 3.14 makes its own daemon threads do.
bool finalizing() {
#if PY_VERSION_HEX >= 0x030D0000
  return Py_IsFinalizing() != 0;
#else
  return _Py_IsFinalizing() != 0;
#endif
}

class released {
 public:
  released() : state_(PyEval_SaveThread()) {}
  released(const released&) = delete;
  released& operator=(const released&) = delete;
  ~released() noexcept(false) {  // a pthread_exit begun inside the taking unwinds on
    while (finalizing()) std::this_thread::sleep_for(std::chrono::seconds(1));
    PyEval_RestoreThread(state_);
  }

 private:
  PyThreadState* state_;
};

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

void check(zubstatus status, const char* what, const zubdiagnosis* why = nullptr) {
  if (status == zubstatus::ok) return;
  if (status == zubstatus::outofmemory) throw std::bad_alloc();
  throw py::value_error(std::string(what) + ": " +
                        (why && why->cause == status ? diagnosiswords(*why, "")
                                                     : std::string(statusreason(status))));
}

bool inmainthread() {
  // Imported each time (sys.modules has it): no Python object outlives the interpreter.
  return py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>() ==
         PyThread_get_thread_ident();
}

// Audio shorter than this (s) is worked through in well under half a second: its calls run
// in place, without the thread that a start costs (0.1 ms to 0.6 ms, more than the work of
// a short utterance's pitch track).
constexpr double kInterruptibleSeconds = 10.0;

// Runs work(flag) with the GIL released; returns its status. Python handles signals in its
// main thread only, between bytecodes: there the work on `seconds` of audio or more runs on
// a thread of its own while this one runs Python's signal handlers every 50 ms. A handler
// that raises (Ctrl-C's KeyboardInterrupt) sets the call's flag; the work stops at its
// next frame and the exception propagates. Shorter work, and work in any other thread,
// where no handler would run, runs here.
zubstatus interruptible(double seconds, const std::function<zubstatus(const cancelflag*)>& work) {
  if (seconds < kInterruptibleSeconds || !inmainthread()) {
    released release;
    return work(nullptr);
  }
  cancelflag flag{false};
  std::packaged_task<zubstatus()> task([&work, &flag] { return work(&flag); });
  std::future<zubstatus> result = task.get_future();
  released release;
  std::thread worker;
  try {
    worker = std::thread(std::move(task));
  } catch (const std::system_error&) {  // no thread to be had: uninterruptible, but done
    return work(nullptr);
  }
  while (result.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    py::gil_scoped_acquire acquire;
    if (PyErr_CheckSignals() != 0) {
      flag.store(true, std::memory_order_relaxed);
      {
        released wait;
        worker.join();
      }
      throw py::error_already_set();
    }
  }
  worker.join();
  return result.get();
}

// The analysis options as the package checked them, at rate fs: analysisdefaults(fs) with
// each of options (keywords named as the option table's rows) set through its row.
analysisoptions analysisoptionsof(double fs, const py::dict& options) {
  analysisoptions o = analysisdefaults(fs);
  for (const auto& [key, value] : options) {
    const std::string name = py::str(key);
    if (!setanalysisoption(o, name, value.cast<double>()))
      throw py::type_error("the analysis takes no option " + name);
  }
  return o;
}

py::tuple analyse(const Array& signal, double fs, const py::dict& options,
                  std::optional<Array> f0, bool voicing) {
  const uint32_t n = count(signal);
  const analysisoptions o = analysisoptionsof(fs, options);
  const uint32_t nframes = framecount(n, frameperiod(o, fs));
  Array track = empty1(nframes), cc = empty2(nframes, o.ccord + 1);
  std::optional<Array> fv;
  if (voicing) fv = empty1(nframes);
  if (f0) std::copy(f0->data(), f0->data() + nframes, track.mutable_data());
  std::vector<double> x(signal.data(), signal.data() + n);  // the fill changes its copy
  double* f0p = track.mutable_data();
  double* ccp = cc.mutable_data();
  double* fvp = fv ? fv->mutable_data() : nullptr;
  bool filled = false;
  zubdiagnosis why;
  const zubstatus status = interruptible(n / fs, [&](const cancelflag* cancel) {
    // A fresh generator per call, as a program run on one file starts it.
    randstate rng = randinit(1);
    return analysewaveform(x.data(), n, fs, o, nframes, f0p, f0.has_value(), fvp, ccp, rng,
                           &filled, cancel, &why);
  });
  check(status, "analysis", &why);
  return py::make_tuple(track, cc, fv ? py::object(*fv) : py::none(), filled);
}

// A warning in the package's words (name=value).
std::string warningtext(const zubwarning& w) {
  return warningwords(w, "");
}

// The whole synthesis: plan (clamps, whole-sample shift, vocal-tract warping), then the
// waveform. Returns (samples, warnings, None), or (None, warnings, (stream, frame,
// coefficient, value)) for a value no analysis writes; with aligned >= 0, the aligned part
// of the output for a signal of that many samples (alignedspan; 0: not known).
// The plan of the synthesis program's factors as given (plansynthesis; factors: a dict of
// the table's factor names, those left out at their defaults), its warnings in words
// appended to warnings; ValueError when no whole-sample shift remains.
synthesisplan planof(double fs, uint32_t lframe, double period, double alpha, bool htsscale,
                     const py::dict& factors, py::list& warnings) {
  synthesisrequest r = synthesisdefaults(fs);
  r.lframe = lframe;
  r.period = period;
  r.alpha = alpha;
  r.htsscale = htsscale;
  for (const auto& [key, value] : factors) {
    const std::string name = py::str(key);
    if (!setsynthesisfactor(r, name, value.cast<double>()))
      throw py::type_error("the synthesis takes no factor " + name);
  }
  synthesisplan plan = plansynthesis(r);
  for (const zubwarning& w : plan.warnings) warnings.append(warningtext(w));
  if (plan.status != zubstatus::ok)
    throw py::value_error("lframe times fdur must be at least 1 sample");
  return plan;
}

py::tuple synthesise(const Array& lf0, const Array& cc, std::optional<Array> fv, double fs,
                     uint32_t lframe, double alpha, bool htsscale, const py::dict& factors,
                     std::optional<Array> analysedlf0, int64_t aligned, double period) {
  py::list warnings;
  synthesisplan plan = planof(fs, lframe, period, alpha, htsscale, factors, warnings);
  const uint32_t nframes = count(lf0);
  if (analysedlf0 && count(*analysedlf0) != nframes)
    throw py::value_error("the analysed track and the contour differ in length");
  plan.options.analysedlf0 = analysedlf0 ? analysedlf0->data() : nullptr;
  const uint32_t ccord = static_cast<uint32_t>(cc.shape(1)) - 1;
  const uint64_t length = outputlength64(plan.shift, nframes);
  if (length > WAV_MAX_SAMPLES)
    throw py::value_error("the output would have " + std::to_string(length) +
                          " samples, more than a WAV file holds (" +
                          std::to_string(WAV_MAX_SAMPLES) + ")");
  const uint32_t nout = outputlength(plan.shift, nframes);
  // Both are changed in place by the synthesis: work on copies.
  std::vector<double> f(lf0.data(), lf0.data() + nframes), c(cc.data(), cc.data() + cc.size());
  Array out = empty1(nout);
  double* y = out.mutable_data();
  const double* v = fv ? fv->data() : nullptr;
  zubdiagnosis why;
  const zubstatus status = interruptible(nout / fs, [&](const cancelflag* cancel) {
    return synthesisewaveform(f.data(), c.data(), v, nframes, ccord, fs, plan.shift, plan.alpha,
                              plan.options, y, nout, cancel, &why);
  });
  // A value no analysis writes: (stream, frame, coefficient, value) for the package to word.
  if (status == zubstatus::badstream && !why.stream.empty())
    return py::make_tuple(py::none(), warnings,
                          py::make_tuple(std::string(why.stream), why.frame, why.coefficient,
                                         why.value));
  check(status, "synthesis");
  if (aligned < 0) return py::make_tuple(out, warnings, py::none());
  const outputspan span = alignedspan(
      period > 0 ? period : lframe, plan.shift, nframes,
      static_cast<uint32_t>(std::min<int64_t>(aligned, std::numeric_limits<uint32_t>::max())));
  Array part = empty1(span.length);
  std::copy_n(y + span.first, span.length, part.mutable_data());
  return py::make_tuple(part, warnings, py::none());
}

// The stages take the frame period in samples: a whole lframe, or (fperiod) fractional.
Array pitch(const Array& x, double fs, double lframe, double f0min, double f0max,
            uint32_t f0meth) {
  const uint32_t n = count(x);
  const uint32_t nframes = framecount(n, lframe);
  Array f0 = empty1(nframes);
  double* out = f0.mutable_data();
  const zubstatus status = interruptible(n / fs, [&](const cancelflag* cancel) {
    return trackpitch(static_cast<uint8_t>(f0meth), x.data(), n, fs, lframe, nframes, f0min,
                      f0max, out, cancel);
  });
  check(status, "pitch tracking");
  return f0;
}

Array voicing(const Array& x, const Array& f0, double fs, double lframe) {
  const uint32_t n = count(x), nframes = count(f0);
  Array fv = empty1(nframes);
  double* out = fv.mutable_data();
  const zubstatus status = interruptible(n / fs, [&](const cancelflag* cancel) {
    return voicingstage(x.data(), n, fs, lframe, nframes, f0.data(), out, cancel);
  });
  check(status, "voicing analysis");
  return fv;
}

Array refine(const Array& x, const Array& f0, std::optional<Array> fv, double fs, double lframe,
             double f0min, double f0max, uint32_t f0acc, uint32_t f0meth) {
  const uint32_t n = count(x), nframes = count(f0);
  Array refined = empty1(nframes);
  double* out = refined.mutable_data();
  std::copy(f0.data(), f0.data() + nframes, out);
  const double* v = fv ? fv->data() : nullptr;
  const zubstatus status = interruptible(n / fs, [&](const cancelflag* cancel) {
    return refinetrackedpitch(static_cast<uint8_t>(f0meth), x.data(), n, fs, lframe, nframes,
                              f0min, f0max, f0acc, out, v, cancel);
  });
  check(status, "pitch refinement");
  return refined;
}

Array cepstrum(const Array& x, const Array& f0, double fs, double lframe, uint32_t ccord,
               uint32_t ccmeth, double alpha, bool htsscale) {
  const uint32_t n = count(x), nframes = count(f0);
  Array cc = empty2(nframes, ccord + 1);
  double* out = cc.mutable_data();
  const zubstatus status = interruptible(n / fs, [&](const cancelflag* cancel) {
    const zubstatus s = cepstrumstage(x.data(), n, fs, lframe, nframes, f0.data(), ccord,
                                      static_cast<uint8_t>(ccmeth), alpha, out, cancel);
    if (s == zubstatus::ok && htsscale) htsadapteradhoc(out, ccord, nframes);
    return s;
  });
  check(status, "cepstral analysis");
  return cc;
}

Array cc2env(const Array& cc, double fs, double alpha, uint32_t nfft, bool htsscale) {
  const uint32_t nframes = static_cast<uint32_t>(cc.shape(0));
  const uint32_t ccord = static_cast<uint32_t>(cc.shape(1)) - 1;
  std::vector<double> c(cc.data(), cc.data() + cc.size());  // unscaled in place
  Array env = empty2(nframes, nfft / 2 + 1);
  double* out = env.mutable_data();
  zubstatus status;
  {
    released release;
    status = envelopeofcc(c.data(), ccord, nframes, fs, alpha, nfft, htsscale, out);
  }
  check(status, "envelope evaluation");
  return env;
}

Array env2cc(const Array& env, double alpha, uint32_t ccord, bool htsscale) {
  const uint32_t nframes = static_cast<uint32_t>(env.shape(0));
  const uint32_t nfft = 2 * (static_cast<uint32_t>(env.shape(1)) - 1);
  Array cc = empty2(nframes, ccord + 1);
  double* out = cc.mutable_data();
  zubstatus status;
  {
    released release;
    status = ccofenvelope(env.data(), nframes, nfft, alpha, ccord, htsscale, out);
  }
  check(status, "envelope conversion");
  return cc;
}

Array f02lf0(const Array& f0) {
  Array out = empty1(f0.size());
  std::copy(f0.data(), f0.data() + f0.size(), out.mutable_data());
  hztologf0(count(f0), out.mutable_data());
  return out;
}

Array lf02f0(const Array& lf0) {
  Array out = empty1(lf0.size());
  std::copy(lf0.data(), lf0.data() + lf0.size(), out.mutable_data());
  logf0tohz(count(lf0), out.mutable_data());
  return out;
}

// The streams of one analysis, then their description, as a set (fdoubleio.h): all
// replaced, or (after a failure) all as they were. None when they all stand, else the
// path that could not be written.
py::object writeset(const std::vector<std::pair<std::string, Array>>& streams,
                    const std::string& descriptionpath, const analysisdescription& a) {
  std::vector<std::vector<double>> values;
  for (const auto& [path, array] : streams)
    values.emplace_back(array.data(), array.data() + array.size());
  std::string failed;
  {
    released release;
    replacementset set;
    for (size_t i = 0; i < streams.size() && failed.empty(); ++i)
      if (fdoublewrite(streams[i].first, values[i].data(),
                       static_cast<uint32_t>(values[i].size()), 0, &set) == 0)
        failed = streams[i].first;
    if (failed.empty() && !writedescription(descriptionpath, a, &set)) failed = descriptionpath;
    if (failed.empty() && set.commit() != 0) failed = streams.front().first;
  }
  if (failed.empty()) return py::none();
  return py::bytes(failed);
}

// The analysis of the audio file at path into the streams at paths (log-f0, cepstra and,
// where given, voicing) and the description d (its rate, frames, samples and duration
// filled here), in memory that does not grow with the file's length but for the log-f0 and
// voicing streams (16 bytes a frame): read twice, a block at a time, first for the peak the
// pitch tracker weighs loudness against, then through an analysis stream whose cepstra go
// to their file as they are final. The streams are analyse's of the whole signal byte for
// byte unless the path search gave frames before its paths met (forced); with
// whole_if_forced nothing is then written and None returned, for the caller to analyse the
// file whole; so too for a file resampled to fs (0: its own rate) that holds another length
// than it announces. Else a dict: samples, announced, forced, filled, f0 (Hz). ValueError with
// the reason for a file that cannot be analysed; OSError naming the file not written.
py::object analysefileset(const std::string& path, uint32_t channel, double rate,
                          const py::dict& options, const std::vector<std::string>& paths,
                          const std::string& describedat, analysisdescription d,
                          uint32_t lookahead, bool wholeifforced) {
  audioinfo probed, info;
  std::string reason;
  analysisstream stream;
  std::vector<double> f0, fv;
  zubstatus status = zubstatus::ok;
  zubdiagnosis why;
  uint32_t n = 0;
  bool changed = false, writefailed = false, analysed = false;
  std::string failed;
  {
    released release;
    audioreadblocks(path, channel, probed, reason, 0, [](const double*, size_t) { return false; });
  }
  const double own = probed.fs;
  const double fs = rate > 0 ? rate : own;
  const double resampled = fs == own ? 0.0 : fs;
  // Resampled as it is read only from a rate the analysis itself takes, as zubcoder.
  const bool usable = own > 0 && rateusable(fs) && rateusable(own);
  const analysisoptions o = analysisoptionsof(usable ? fs : 16000.0, options);
  {
    released release;
    if (usable) {
      analysispeak peak;
      status = peak.open(fs, o, randinit(1));
      if (status == zubstatus::ok)
        n = audioreadblocksat(path, channel, resampled, info, reason,
                              [&](const double* x, size_t k) {
                                return (status = peak.push(x, k)) == zubstatus::ok;
                              });
      changed = n != 0 && info.fs != own;
      // The samples analysed: n, or resampled, round(n fs/own).
      const auto m = static_cast<uint32_t>(fs == own ? n : resampledlength(n, own, fs));
      if (n != 0 && !changed && status == zubstatus::ok)
        status = stream.open(fs, o, lookahead, peak.finish(), randinit(1),
                             false, &why);
      if (n != 0 && !changed && status == zubstatus::ok) {
        replacementset set;
        std::vector<unsigned char> bytes;
        std::FILE* sink = nullptr;
        const auto take = [&](analysisframes& frames) {
          f0.insert(f0.end(), frames.f0.begin(), frames.f0.end());
          fv.insert(fv.end(), frames.fv.begin(), frames.fv.end());
          if (sink && !writefailed && !fdoubleappend(sink, frames.cc.data(), frames.cc.size(), bytes))
            writefailed = true;
          frames.clear();
        };
        uint32_t got = 0;
        uint64_t pushed = 0;
        const auto analyseall = [&]() {
          status = stream.run(
              [&](const analysisstream::blockvisit& visit) {
                got = audioreadblocksat(path, channel, resampled, info, reason, visit);
              },
              take, pushed);
          changed = got != n || pushed != m;
          return !changed && status == zubstatus::ok;
        };
        const int written = writefilewhilemaking(paths[1], [&](std::FILE* f) {
          sink = f;
          analysed = analyseall();
          sink = nullptr;
          return analysed && !writefailed;
        }, &set);
        if (analysed && !(wholeifforced && stream.forced() != 0)) {
          std::vector<double> lf0(f0);
          hztologf0(static_cast<uint32_t>(lf0.size()), lf0.data());
          const auto frames32 = static_cast<uint32_t>(lf0.size());
          if (fdoublewrite(paths[0], lf0.data(), frames32, 0, &set) == 0) failed = paths[0];
          if (failed.empty() && written != 0) failed = paths[1];
          if (failed.empty() && paths.size() > 2 &&
              fdoublewrite(paths[2], fv.data(), frames32, 1, &set) == 0)
            failed = paths[2];
          d.fs = fs;
          d.frames = frames32;
          d.samples = m;
          d.duration = n / own;
          d.inputrate = own;
          if (failed.empty() && !describedat.empty() && !writedescription(describedat, d, &set))
            failed = describedat;
          if (failed.empty() && set.commit() != 0) failed = paths[0];
        }
      }
    }
  }
  if (status == zubstatus::outofmemory) throw std::bad_alloc();
  if (!usable)
    throw py::value_error(own > 0 ? "its rate is not one the analysis works at" : reason);
  if (changed) throw py::value_error("it changed while it was read");
  if (status != zubstatus::ok) check(status, "analysis", &why);
  if (n == 0 && resampled != 0) return py::none();  // not resampled as read: whole
  if (n == 0 || !analysed) throw py::value_error(reason);
  if (wholeifforced && stream.forced() != 0) return py::none();
  py::dict out;
  out["samples"] = n;  // at the file's own rate
  out["announced"] = info.announced;
  out["forced"] = stream.forced();
  out["filled"] = stream.filled();
  Array hz = empty1(f0.size());
  std::copy(f0.begin(), f0.end(), hz.mutable_data());
  out["f0"] = hz;
  out["failed"] = failed.empty() ? py::object(py::none()) : py::object(py::bytes(failed));
  return out;
}

// The synthesis of the streams at lf0path, ccpath (ccord + 1 values a frame) and fvpath
// into a WAV file at out, frame by frame, in memory that does not grow with their length
// but for the log-f0 and voicing streams (16 bytes a frame): the cepstra read a block of
// frames at a time, the samples written as they come (the file replaced once whole). The
// bytes of writewav on synthesise's output, unnormalised; aligned: the analysed signal's
// samples for the aligned output (0 unknown), -1 for the whole. Returns (samples written,
// samples clipped to full scale, the plan's warnings); ValueError naming what cannot be
// synthesised, OSError when the file cannot be written.
py::tuple synthesisefile(const std::string& lf0path, const std::string& ccpath,
                         const std::string& fvpath, const std::string& out, double fs,
                         uint32_t ccord, uint32_t lframe, double period, double alpha,
                         bool htsscale, const py::dict& factors, int64_t aligned, bool float32) {
  py::list warnings;
  const synthesisplan plan = planof(fs, lframe, period, alpha, htsscale, factors, warnings);
  std::vector<double> lf0, fv;
  std::string reason, problem;
  uint32_t written = 0, clipped = 0;
  outputspan span{0, 0};
  zubstatus status = zubstatus::ok, pushed = zubstatus::ok;
  {
    released release;
    fdoublereader ccfile;
    const uint32_t nframes = fdoubleread(lf0path, lf0, &reason);
    const uint32_t per = ccord + 1;
    if (nframes == 0)
      problem = lf0path + ": " + reason;
    else if (ccfile.open(ccpath, &reason) != static_cast<uint64_t>(nframes) * per)
      problem = ccpath + (reason.empty() ? " does not hold the frames of " + lf0path : ": " + reason);
    else if (fdoubleread(fvpath, fv, &reason) < nframes)
      problem = fvpath + (reason.empty() ? " does not hold the frames of " + lf0path : ": " + reason);
    else if (outputlength64(plan.shift, nframes) > WAV_MAX_SAMPLES)
      problem = out + " would hold more samples than a WAV file can";
    if (problem.empty()) {
      const double grid = period > 0 ? period : lframe;
      span = aligned >= 0 ? alignedspan(grid, plan.shift, nframes, static_cast<uint32_t>(aligned))
                          : outputspan{0, outputlength(plan.shift, nframes)};
      synthesisstream stream;
      status = stream.open(fs, ccord, plan.shift, plan.alpha, plan.options);
      fdoubleframes cepstra(ccfile, nframes, per);
      const auto frame = [&](uint32_t t, double& l, const double*& c, double& v) {
        l = lf0[t], v = fv[t];
        return (c = cepstra.next()) != nullptr;
      };
      const auto pull = stream.pull(nframes, span.first, span.length, frame, pushed);
      const auto next = [&](std::vector<double>& block) {
        const bool more = pull(block);
        if (!float32) clipped += wavcountclipped(block.data(), static_cast<uint32_t>(block.size()));
        return more;
      };
      replacementset set;
      if (status == zubstatus::ok)
        written = audiowriteblocks(out, span.length, fs,
                                   float32 ? audioencoding::float32 : audioencoding::pcm16, next,
                                   &set);
      if (written != 0 && set.commit() != 0) written = 0;
    }
  }
  if (!problem.empty()) throw py::value_error(problem);
  if (pushed == zubstatus::badstream)
    throw py::value_error(lf0path + ", " + ccpath + " or " + fvpath +
                          " holds a value no analysis writes");
  check(status, "synthesis");
  check(pushed, "synthesis");
  if (written == 0) {
    PyErr_SetString(PyExc_OSError, ("could not create " + out).c_str());
    throw py::error_already_set();
  }
  return py::make_tuple(written, clipped, warnings);
}

// The rate and announced length of the audio file at path (its first block read), or
// (0, reason) when it cannot be read.
py::tuple probeaudio(const std::string& path, uint32_t channel) {
  audioinfo info;
  std::string reason;
  {
    released release;
    audioreadblocks(path, channel, info, reason, 0, [](const double*, size_t) { return false; });
  }
  if (!(info.fs > 0)) return py::make_tuple(0.0, reason);
  return py::make_tuple(info.fs, info.announced);
}

// The description at path, None when there is none; ValueError with the reason when it
// cannot be used.
py::object readdescriptionof(const std::string& path) {
  analysisdescription a;
  std::string reason;
  int found;
  {
    released release;
    found = readdescription(path, a, reason);
  }
  if (found == 0) return py::none();
  if (found < 0) throw py::value_error(path + " cannot be used: " + reason);
  return py::cast(std::move(a));
}

// The option table: one dict a row.
py::list options() {
  py::list rows;
  for (const optionrow& r : optiontable()) {
    py::dict d;
    d["name"] = std::string(r.name);
    d["kind"] = r.kind == optionkind::integer ? "int"
                : r.kind == optionkind::real  ? "real"
                                              : "text";
    d["default"] = r.fallback;
    d["byrate"] = r.byrate;
    d["lo"] = r.lo;
    d["hi"] = r.hi;
    d["open"] = r.open;
    d["zero"] = r.zero;
    d["clamplow"] = r.clamplow;
    d["clamphigh"] = r.clamphigh;
    d["rule"] = std::string(r.rule);
    d["coder"] = std::string(r.coder);
    d["decoder"] = std::string(r.decoder);
    d["member"] = r.analysis.set != nullptr;  // a member of the analysis job's options
    d["described"] = r.described;            // recorded under a description's "options"
    d["factor"] = r.factor.set != nullptr;    // a synthesis factor
    d["streamed"] = r.streamed;              // taken by the streams
    rows.append(d);
  }
  return rows;
}

// value fitted to the row of name that program ("c" zubcoder, "d" zubdecoder) takes, as the
// programs fit it: ("ok" | "refused" | "clamped", the value taken, the clamp's warning in
// words or None). KeyError without a row.
py::tuple fitoptionof(const std::string& name, const std::string& program, double value) {
  const optionrow* r =
      findoption(name, program == "d" ? programkind::decoder : programkind::coder);
  if (!r) throw py::key_error(name);
  const double given = value;
  const optionfit fit = fitoption(*r, value);
  if (fit == optionfit::clamped)
    return py::make_tuple("clamped", value,
                          warningtext({warningcode::clamped, r->name.data(), given, value, r->lo,
                                       r->hi}));
  return py::make_tuple(fit == optionfit::ok ? "ok" : "refused", value, py::none());
}

// Command-line option words (--name=value) read as the programs read theirs, by the rows
// program ("c", "d") takes: (the values by name, whole numbers as int; the sentence for the
// first word not accepted, or "").
py::tuple optionwordsof(std::vector<std::string> words, const std::string& program) {
  const ParamWords read =
      readoptionwords(words, program == "d" ? programkind::decoder : programkind::coder);
  py::dict values;
  for (const ParamValue& v : read.values) {
    const py::str name(v.name.data(), v.name.size());
    if (v.kind == ParamKind::text)
      values[name] = v.text;
    else if (v.kind == ParamKind::integer)
      values[name] = static_cast<long long>(v.number);
    else
      values[name] = v.number;
  }
  return py::make_tuple(values, read.problem);
}

py::dict defaultsat(double fs) {
  const analysisoptions o = analysisdefaults(fs);
  py::dict d;
  d["lframe"] = o.lframe;
  d["ccord"] = o.ccord;
  d["zfill"] = o.zfill;
  d["alpha"] = o.alpha;
  return d;
}

// A stream file's values, or (None, the reason) on failure.
py::object readstream(const std::string& path) {
  std::vector<double> v;
  std::string reason;
  uint32_t n;
  {
    released release;
    n = fdoubleread(path, v, &reason);
  }
  if (n == 0) return py::make_tuple(py::none(), reason);
  Array out = empty1(n);
  std::copy(v.begin(), v.end(), out.mutable_data());
  return py::make_tuple(out, py::none());
}

bool writestream(const std::string& path, const Array& values) {
  std::vector<double> v(values.data(), values.data() + values.size());
  released release;
  return fdoublewrite(path, v.data(), count(values), 1) != 0;
}

bool writewav(const std::string& path, const Array& y, bool normalise, double fs, bool asfloat) {
  std::vector<double> v(y.data(), y.data() + y.size());
  released release;
  return audiowrite(path, v.data(), count(y), fs,
                    asfloat ? audioencoding::float32 : audioencoding::pcm16,
                    normalise ? 1 : 0) != 0;
}

// (samples, fs, samples announced by the header) or (None, reason).
py::tuple readaudio(const std::string& path, uint32_t channel, double maxseconds) {
  std::vector<double> v;
  audioinfo info;
  std::string reason;
  uint32_t n;
  {
    released release;
    n = audioread(path, channel, v, info, reason, maxseconds);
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
    released release;
    status = audioresample(x.data(), count(x), fsin, fsout, v);
  }
  if (status != 0) throw std::bad_alloc();  // the rates were checked: only memory can fail
  Array out = empty1(v.size());
  std::copy(v.begin(), v.end(), out.mutable_data());
  return out;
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

// Analysis as the samples come (analysisstream): opened with the analysis options, fed
// samples in blocks of any size, each block's final frames returned as (f0, cc, fv).
class AnalysisStream {
 public:
  // reference: analysisreference's (peak, loudest, whitefloor), or None (so far).
  AnalysisStream(double fs, const py::dict& options, uint32_t lookahead,
                 const std::optional<std::tuple<double, double, double>>& reference, bool live) {
    const analysisoptions o = analysisoptionsof(fs, options);
    cols_ = o.ccord + 1;
    analysisreference known;
    if (reference) {
      known.known = true;
      std::tie(known.peak, known.loudest, known.whitefloor) = *reference;
    }
    // A fresh fill generator, as a program run on one file starts it.
    zubdiagnosis why;
    check(stream_.open(fs, o, lookahead, known, randinit(1), live, &why), "streaming analysis",
          &why);
  }
  py::tuple push(const Array& x) {
    analysisframes out;
    zubstatus status;
    {
      released release;
      status = stream_.push(x.data(), count(x), out);
    }
    check(status, "streaming analysis");
    return frames(out);
  }
  py::tuple finish() {
    analysisframes out;
    zubstatus status;
    {
      released release;
      status = stream_.finish(out);
    }
    check(status, "streaming analysis");
    return frames(out);
  }
  uint64_t samples() const { return stream_.samples(); }
  bool filled() const { return stream_.filled(); }
  uint32_t forced() const { return stream_.forced(); }

 private:
  py::tuple frames(const analysisframes& out) const {
    const size_t m = out.f0.size();
    Array f0 = empty1(m), fv = empty1(m), cc = empty2(static_cast<uint32_t>(m), cols_);
    std::copy(out.f0.begin(), out.f0.end(), f0.mutable_data());
    std::copy(out.fv.begin(), out.fv.end(), fv.mutable_data());
    std::copy(out.cc.begin(), out.cc.end(), cc.mutable_data());
    return py::make_tuple(f0, cc, fv);
  }
  analysisstream stream_;
  uint32_t cols_;
};

// Synthesis as the frames come (synthesisstream): opened with the plan of the factors,
// fed frames in blocks of any size, each block's final samples returned.
class SynthesisStream {
 public:
  SynthesisStream(double fs, uint32_t ccord, uint32_t lframe, double period, double alpha,
                  bool htsscale, const py::dict& factors) {
    const synthesisplan plan = planof(fs, lframe, period, alpha, htsscale, factors, warnings_);
    check(stream_.open(fs, ccord, plan.shift, plan.alpha, plan.options), "streaming synthesis");
    cols_ = ccord + 1;
    lframe_ = period > 0 ? period : lframe;
    shift_ = plan.shift;
  }
  py::list warnings() const { return warnings_; }
  // The aligned output's span (alignedspan) over the frames pushed, for a signal of
  // samples samples (0: not known).
  py::tuple aligned(uint32_t samples) const {
    const outputspan span = alignedspan(lframe_, shift_, std::max<uint32_t>(1, stream_.frames()), samples);
    return py::make_tuple(span.first, stream_.frames() == 0 ? 0u : span.length);
  }
  // Frames lf0 [m], cc [m, ccord+1], fv [m], analysed [m] or None: their final samples.
  Array push(const Array& lf0, const Array& cc, const Array& fv, std::optional<Array> analysed) {
    const uint32_t m = count(lf0);
    if (count(cc) != static_cast<uint64_t>(m) * cols_ || count(fv) != m ||
        (analysed && count(*analysed) != m))
      throw py::value_error("the frames' arrays differ in length");
    std::vector<double> out;
    zubstatus status = zubstatus::ok;
    uint32_t bad = m;
    {
      released release;
      for (uint32_t t = 0; t < m && status == zubstatus::ok; ++t) {
        status = stream_.push(lf0.data()[t], cc.data() + static_cast<size_t>(t) * cols_,
                              fv.data()[t], analysed ? analysed->data() + t : nullptr, out);
        if (status != zubstatus::ok) bad = t;
      }
    }
    if (status == zubstatus::badstream)
      throw py::value_error("frame " + std::to_string(stream_.frames()) + " of the stream (" +
                            std::to_string(bad) + " of this block) holds a value no analysis "
                            "writes");
    check(status, "streaming synthesis");
    Array a = empty1(out.size());
    std::copy(out.begin(), out.end(), a.mutable_data());
    return a;
  }
  Array finish() {
    std::vector<double> out;
    stream_.finish(out);
    Array a = empty1(out.size());
    std::copy(out.begin(), out.end(), a.mutable_data());
    return a;
  }
  uint32_t frames() const { return stream_.frames(); }

 private:
  synthesisstream stream_;
  uint32_t cols_ = 0;
  double lframe_ = 1, shift_ = 1;
  py::list warnings_;
};

PYBIND11_MODULE(_core, m) {
  using py::arg;
  m.doc() = "The zub vocoder's door on numpy arrays; use the functions of the zub package.";
  m.attr("LF0_UNVOICED") = LF0_UNVOICED;
  m.attr("CC_STREAM_LIMIT") = CC_STREAM_LIMIT;
  m.attr("WAV_MAX_SAMPLES") = WAV_MAX_SAMPLES;
  m.attr("MAX_CC_ORDER") = MAX_CC_ORDER;
  m.attr("MIN_RATE") = MIN_RATE;
  m.attr("MAX_RATE") = MAX_RATE;
  m.attr("DEFAULT_LOOKAHEAD") = analysisstream::kDefaultLookahead;
  m.attr("LIVE_LOOKAHEAD") = analysisstream::kLiveLookahead;
  m.def("options", &options);
  m.def("fitoption", &fitoptionof, arg("name"), arg("program"), arg("value"));
  m.def("optionwords", &optionwordsof, arg("words"), arg("program"));
  m.def("rateusable", &rateusable, arg("fs"));
  m.def("pitchrangefits", &pitchrangefits, arg("fs"), arg("f0min"), arg("f0max"));
  m.def("defaults", &defaultsat, arg("fs"));
  m.def("analyse", &analyse, arg("x"), arg("fs"), arg("options"), py::kw_only(),
        arg("f0").none(true), arg("voicing"));
  py::class_<AnalysisStream>(m, "AnalysisStream")
      .def(py::init<double, const py::dict&, uint32_t,
                    const std::optional<std::tuple<double, double, double>>&, bool>(),
           arg("fs"),
           arg("options"), arg("lookahead"), arg("reference").none(true), arg("live") = false)
      .def("push", &AnalysisStream::push, arg("x"))
      .def("finish", &AnalysisStream::finish)
      .def_property_readonly("samples", &AnalysisStream::samples)
      .def_property_readonly("filled", &AnalysisStream::filled)
      .def_property_readonly("forced", &AnalysisStream::forced);
  m.def(
      "analysisreference",
      [](const Array& x, double fs, const py::dict& options) {
        const analysisoptions o = analysisoptionsof(fs, options);
        analysispeak meter;
        check(meter.open(fs, o, randinit(1)), "analysis reference");
        analysisreference r;
        zubstatus s;
        {
          released release;
          s = meter.push(x.data(), count(x));
          if (s == zubstatus::ok) r = meter.finish();
        }
        check(s, "analysis reference");
        if (!r.known) throw std::bad_alloc();
        return py::make_tuple(r.peak, r.loudest, r.whitefloor);
      },
      arg("x"), arg("fs"), arg("options"));
  py::class_<SynthesisStream>(m, "SynthesisStream")
      .def(py::init<double, uint32_t, uint32_t, double, double, bool, const py::dict&>(),
           arg("fs"), arg("ccord"), arg("lframe"), arg("period"), arg("alpha"), arg("htsscale"),
           arg("factors"))
      .def("warnings", &SynthesisStream::warnings)
      .def("push", &SynthesisStream::push, arg("lf0"), arg("cc"), arg("fv"),
           arg("analysed").none(true))
      .def("finish", &SynthesisStream::finish)
      .def("aligned", &SynthesisStream::aligned, arg("samples"))
      .def_property_readonly("frames", &SynthesisStream::frames);
  m.def("synthesise", &synthesise, arg("lf0"), arg("cc"), arg("fv").none(true), arg("fs"),
        py::kw_only(), arg("lframe"), arg("alpha"), arg("htsscale"), arg("factors"),
        arg("analysedlf0").none(true) = py::none(), arg("aligned") = -1, arg("period") = 0.0);
  m.def("pitch", &pitch, arg("x"), arg("fs"), py::kw_only(), arg("lframe"), arg("f0min"),
        arg("f0max"), arg("f0meth"));
  m.def("voicing", &voicing, arg("x"), arg("f0"), arg("fs"), py::kw_only(), arg("lframe"));
  m.def("refine", &refine, arg("x"), arg("f0"), arg("fv").none(true), arg("fs"), py::kw_only(),
        arg("lframe"), arg("f0min"), arg("f0max"), arg("f0acc"), arg("f0meth"));
  m.def("cepstrum", &cepstrum, arg("x"), arg("f0"), arg("fs"), py::kw_only(), arg("lframe"),
        arg("ccord"), arg("ccmeth"), arg("alpha"), arg("htsscale"));
  m.def("cc2env", &cc2env, arg("cc"), arg("fs"), py::kw_only(), arg("alpha"), arg("nfft"),
        arg("htsscale"));
  m.def("env2cc", &env2cc, arg("env"), py::kw_only(), arg("alpha"), arg("ccord"), arg("htsscale"));
  m.def("f02lf0", &f02lf0, arg("f0"));
  m.def("lf02f0", &lf02f0, arg("lf0"));
  m.def(
      "findbadlf0", [](const Array& a, double fs) { return findbadlf0(a.data(), count(a), fs); },
      arg("lf0"), arg("fs"));
  m.def(
      "findbadcc", [](const Array& a) { return findbadcc(a.data(), count(a)); }, arg("cc"));
  m.def(
      "findbadfv", [](const Array& a, double fs) { return findbadfv(a.data(), count(a), fs); },
      arg("fv"), arg("fs"));
  m.def("numframes", &framecount, arg("n"), arg("lframe"));
  m.def("readstream", &readstream, arg("path"));
  m.def("writestream", &writestream, arg("path"), arg("values"));
  m.def("writewav", &writewav, arg("path"), arg("y"), py::kw_only(), arg("normalise"), arg("fs"),
        arg("asfloat"));
  m.def("readaudio", &readaudio, arg("path"), arg("channel"), arg("maxseconds"));
  m.def("resample", &resample, arg("x"), arg("fsin"), arg("fsout"));
  m.def("toint16", &toint16, arg("y"));
  m.def(
      "countclipped", [](const Array& y) { return wavcountclipped(y.data(), count(y)); },
      arg("y"));
  // An analysis's description (description.h), its members as the C++ struct names them:
  // samples 0 and fperiod 0 stand for not recorded and frames lframe apart.
  py::class_<analysisdescription>(m, "Description")
      .def(py::init<>())
      .def_readonly("version", &analysisdescription::version)
      .def_readwrite("program", &analysisdescription::program)
      .def_readwrite("fs", &analysisdescription::fs)
      .def_readwrite("lframe", &analysisdescription::lframe)
      .def_readwrite("ccord", &analysisdescription::ccord)
      .def_readwrite("frames", &analysisdescription::frames)
      .def_readwrite("samples", &analysisdescription::samples)
      .def_readwrite("fperiod", &analysisdescription::fperiod)
      .def_readwrite("alpha", &analysisdescription::alpha)
      .def_readwrite("htsscale", &analysisdescription::htsscale)
      .def_readwrite("hasfv", &analysisdescription::hasfv)
      .def_readwrite("input", &analysisdescription::input)
      .def_readwrite("inputrate", &analysisdescription::inputrate)
      .def_readwrite("duration", &analysisdescription::duration)
      .def_readwrite("options", &analysisdescription::options);
  m.def("descriptionpath", &descriptionpath, arg("ccname"));
  m.def("temporaryname", &temporaryname, arg("target"), arg("attempt"));
  m.def(
      "temporaryof",
      [](const std::string& name) -> py::object {
        std::string target;
        long pid = 0;
        if (!temporaryof(name, target, pid)) return py::none();
        return py::make_tuple(target, pid);
      },
      arg("name"));
  m.def("analysefileset", &analysefileset, arg("path"), arg("channel"), arg("fs"), arg("options"),
        arg("paths"), arg("description_path"), arg("description"), arg("lookahead"),
        arg("whole_if_forced"));
  m.def("probeaudio", &probeaudio, arg("path"), arg("channel"));
  m.def("synthesisefile", &synthesisefile, arg("lf0path"), arg("ccpath"), arg("fvpath"),
        arg("out"), arg("fs"), arg("ccord"), arg("lframe"), arg("period"), arg("alpha"),
        arg("htsscale"), arg("factors"), arg("aligned"), arg("float32"));
  m.def("writeset", &writeset, arg("streams"), arg("description_path"), arg("description"));
  m.def("readdescription", &readdescriptionof, arg("path"));
  m.attr("VERSION") = VERSION;
  m.attr("STREAMED_SECONDS") = STREAMED_SECONDS;
  m.def("normalised", &normalised, arg("y"));
}
