// What follows the sampling rate: the defaults, the warping constant fitted to the mel
// scale (against a brute-force search), and the cepstral filters' tables carried over to
// another rate and constant (the stored tables at 16 kHz and 0.42; elsewhere the same
// curves in hertz, and the same job done on real speech recorded at 48 kHz).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <string>
#include <string_view>
#include <vector>

#include "audiofile.h"
#include "ccanalysis.h"
#include "pitchanalysis.h"
#include "required.h"
#include "vocoder.h"
#include "windowing.h"

namespace {

using namespace zub;
constexpr double kPi = 3.141592653589793;
const std::string kData = ZUB_TEST_DATA_DIR;

TEST(RateDefaults, FollowTheRate) {
  struct Row {
    double fs;
    uint32_t lframe, ccord, zfill;
    double alpha;
  };
  for (const Row& r : std::vector<Row>{{8000, 40, 39, 80, 0.32},
                                       {11025, 55, 39, 110, 0.37},
                                       {16000, 80, 39, 160, 0.42},
                                       {22050, 110, 49, 221, 0.47},
                                       {24000, 120, 49, 240, 0.48},
                                       {32000, 160, 49, 320, 0.53},
                                       {44100, 221, 59, 441, 0.57},
                                       {48000, 240, 59, 480, 0.58}}) {
    const analysisoptions d = analysisdefaults(r.fs);
    EXPECT_EQ(d.lframe, r.lframe) << r.fs;
    EXPECT_EQ(d.ccord, r.ccord) << r.fs;
    EXPECT_EQ(d.zfill, r.zfill) << r.fs;
    EXPECT_EQ(d.alpha, r.alpha) << r.fs;
  }
  // The specified values at 16 kHz, exactly (0.42 is not the rounding of a search there).
  const analysisoptions d = analysisdefaults(16000);
  EXPECT_EQ(d.alpha, 0.42);
  // Options not filled for a rate are refused, never analysed with 16 kHz values.
  zubdiagnosis why;
  EXPECT_EQ(checkanalysis(analysisoptions{}, 48000, &why), zubstatus::badoption);
  EXPECT_EQ(why.option, "lframe");
  EXPECT_EQ(why.value, 0);
  EXPECT_EQ(plansynthesis(synthesisrequest{}).status, zubstatus::badoption);
  EXPECT_EQ(plansynthesis(synthesisdefaults(48000)).shift, 240u);
}

// What the door refuses comes back as a record, and one routine words it for every front
// end: the option and its value with the table's rule, a stream's frame and value.
TEST(Diagnoses, NameTheOptionOrTheStreamValueRefused) {
  struct Case {
    const char* what;
    double fs;
    void (*change)(analysisoptions&);
    zubstatus cause;
    const char* option;
    const char* words;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"method", 16000, [](analysisoptions& o) { o.ccmeth = 7; }, zubstatus::badoption,
            "ccmeth", "--ccmeth=7 cannot be used: --ccmeth must be one of the methods 0 to 4"},
           {"passes", 16000, [](analysisoptions& o) { o.f0acc = 9; }, zubstatus::badoption,
            "f0acc", "--f0acc=9 cannot be used: --f0acc must lie between 0 and 5"},
           {"grid", 8000, [](analysisoptions& o) { o.fperiod = 0.1; }, zubstatus::badoption,
            "fperiod", "--fperiod=0.1 puts frames less than a sample apart at this rate"},
           {"range", 16000, [](analysisoptions& o) { o.f0max = 9000; }, zubstatus::badpitchrange,
            "", nullptr},
       }) {
    analysisoptions o = analysisdefaults(c.fs);
    c.change(o);
    zubdiagnosis why;
    std::vector<double> x(1600, 0.1), f0(framecount(1600, frameperiod(o, c.fs))), cc(f0.size() * (o.ccord + 1));
    randstate rng = randinit(1);
    EXPECT_EQ(analysewaveform(x.data(), 1600, c.fs, o, static_cast<uint32_t>(f0.size()), f0.data(),
                              false, nullptr, cc.data(), rng, nullptr, nullptr, &why),
              c.cause)
        << c.what;
    EXPECT_EQ(why.cause, c.cause) << c.what;
    EXPECT_EQ(why.option, c.option) << c.what;
    EXPECT_EQ(diagnosiswords(why, "--"), c.words ? c.words : statusreason(c.cause)) << c.what;
  }
  // A stream value, as the synthesis finds it.
  std::vector<double> lf0(4, std::log(100.0)), cc(4 * 3, 0.0), out(2000);
  lf0[2] = 12.5;
  zubdiagnosis why;
  const synthesisplan plan = plansynthesis(synthesisdefaults(16000));
  EXPECT_EQ(synthesisewaveform(lf0.data(), cc.data(), nullptr, 4, 2, 16000, plan.shift, plan.alpha,
                               plan.options, out.data(), static_cast<uint32_t>(out.size()), nullptr,
                               &why),
            zubstatus::badstream);
  EXPECT_EQ(diagnosiswords(why, ""), std::string("lf0 frame 2 holds 12.5: ") +
                                         statusreason(zubstatus::badstream));
}

TEST(RateDefaults, WarpingIsTheBestFitToTheMelScale) {
  // Brute force: every alpha on a 0.0005 grid, the all-pass phase from complex arithmetic,
  // 2000 points evenly spaced in mel; the best, rounded to 0.01, must be what the library
  // finds by its search.
  for (double fs : {8000.0, 16000.0, 22050.0, 44100.0, 48000.0}) {
    const double top = std::log(1 + fs / 2 / 1000);
    double best = 0, bestmisfit = 1e300;
    for (int i = 0; i <= 1900; ++i) {
      const double a = i * 0.0005;
      double misfit = 0;
      for (int j = 0; j < 2000; ++j) {
        const double t = kPi * (j + 0.5) / 2000;
        const double w = 2 * kPi * 1000 * (std::exp(t / kPi * top) - 1) / fs;
        const std::complex<double> z = std::polar(1.0, -w);
        // Phase lag of (z^-1 - a)/(1 - a z^-1): the warped frequency.
        const double warped = -std::arg((z - a) / (1.0 - a * z));
        misfit += (warped - t) * (warped - t);
      }
      if (misfit < bestmisfit) bestmisfit = misfit, best = a;
    }
    EXPECT_NEAR(fitwarping(fs), std::round(best * 100) / 100, 1e-12) << fs;
  }
  // The usual rates' table holds the fit's results to the bit; other rates are fitted.
  for (double fs : {8000.0, 11025.0, 12000.0, 16000.0, 22050.0, 24000.0, 32000.0, 44100.0,
                    48000.0, 17000.0, 96000.0})
    EXPECT_EQ(warpingforrate(fs), fitwarping(fs)) << fs;
}

// E(f) of a table on its axis: c0 + 2 sum_k c_k cos(k beta(f)).
double curve(const std::vector<double>& c, double f, double fs, double alpha, bool withzero) {
  const double beta = fwarp(2 * kPi * f / fs, alpha);
  double sum = withzero ? c[0] : 0.0;
  for (size_t k = 1; k < c.size(); ++k) sum += 2 * c[k] * std::cos(k * beta);
  return sum;
}

TEST(FilterTables, StoredAtTheirRateAndCarriedOverElsewhere) {
  ccfiltertables stored, near, wide;
  ASSERT_TRUE(ccfiltertablesfor(16000, 0.42, stored));
  // The stored tables act as the 16k042 filters do, to the bit.
  std::vector<double> a(3 * 40), b;
  for (size_t i = 0; i < a.size(); ++i) a[i] = std::sin(0.7 * i) * (i % 40 == 0 ? 3 : 0.3);
  b = a;
  applycdrc16k042(a.data(), 39, 3, 0.7);
  applycpostfilt16k042(a.data(), 39, 3, 0.4, nullptr);
  applycloudfilt16k042(a.data(), 39, 3, 1.5);
  applycdrc(b.data(), 39, 3, 0.7, stored);
  applycpostfilt(b.data(), 39, 3, 0.4, nullptr, stored);
  applycloudfilt(b.data(), 39, 3, 1.5, stored);
  EXPECT_EQ(a, b);
  // The derivation itself, run at an alpha one rounding away from 0.42, gives the stored
  // tables back: what the tables encode has been read off correctly.
  ASSERT_TRUE(ccfiltertablesfor(16000, std::nextafter(0.42, 1.0), near));
  for (size_t k = 0; k < 100; ++k) {
    EXPECT_NEAR(near.loudness[k], stored.loudness[k], 1e-9) << k;
    EXPECT_NEAR(near.postfilter[k], stored.postfilter[k], 1e-9) << k;
    EXPECT_NEAR(near.level[k], k < 40 ? stored.level[k] : 0.0, 1e-9) << k;
  }
  // At 48 kHz and 0.58: the same loudness curve in hertz up to 8 kHz, held above.
  ASSERT_TRUE(ccfiltertablesfor(48000, 0.58, wide));
  for (double f = 50; f < 8000; f += 50)
    EXPECT_NEAR(curve(wide.loudness, f, 48000, 0.58, true),
                curve(stored.loudness, f, 16000, 0.42, true), 0.01)
        << f;
  const double end = curve(stored.loudness, 8000, 16000, 0.42, true);
  for (double f = 9000; f < 23000; f += 1000)
    EXPECT_NEAR(curve(wide.loudness, f, 48000, 0.58, true), end, 0.01) << f;
  // A uniform gain of d nepers still reads as w0 d dB more.
  EXPECT_NEAR(wide.level[0], stored.level[0], 1e-12);
  EXPECT_FALSE(ccfiltertablesfor(48000, 1.0, wide));
  EXPECT_TRUE(wide.loudness.empty());
}

// Cepstra of a recording at rate fs with that rate's defaults (unscaled).
std::vector<double> cepstra(const std::vector<double>& x, double fs, uint32_t& nframes) {
  analysisoptions o = analysisdefaults(fs);
  o.htsscale = false;
  nframes =
      static_cast<uint32_t>(getnumanalysisframes(static_cast<uint32_t>(x.size()), o.lframe, 0));
  std::vector<double> f0(nframes), cc(nframes * (o.ccord + 1u));
  std::vector<double> signal = x;
  randstate rng = randinit(1);
  EXPECT_EQ(analysewaveform(signal.data(), static_cast<uint32_t>(x.size()), fs, o, nframes,
                            f0.data(), false, nullptr, cc.data(), rng, nullptr),
            zubstatus::ok);
  return cc;
}

struct FilterEffect {
  double formants;  // mean 90th - 10th percentile of the envelope over 200 Hz - 4 kHz, dB
  double level;     // mean frame level by the level table, dB
};

FilterEffect effect(const std::vector<double>& cc, uint32_t nframes, double fs) {
  const analysisoptions d = analysisdefaults(fs);
  const uint32_t N = 2048;
  std::vector<double> env(nframes * (N / 2 + 1));
  EXPECT_EQ(cc2logenvelope(cc.data(), d.ccord, nframes, fs, d.alpha, N, env.data()), 0);
  ccfiltertables t;
  EXPECT_TRUE(ccfiltertablesfor(fs, d.alpha, t));
  FilterEffect e{0, 0};
  for (uint32_t f = 0; f < nframes; ++f) {
    std::vector<double> band;
    for (uint32_t k = 0; k <= N / 2; ++k) {
      const double hz = k * fs / N;
      if (hz >= 200 && hz <= 4000) band.push_back(env[f * (N / 2 + 1) + k] * 8.685889638);
    }
    std::sort(band.begin(), band.end());
    e.formants += band[band.size() * 9 / 10] - band[band.size() / 10];
    double l = t.leveloffset;
    for (uint32_t k = 0; k <= std::min<uint32_t>(d.ccord, t.level.size() - 1); ++k)
      l += t.level[k] * cc[f * (d.ccord + 1u) + k];
    e.level += l;
  }
  e.formants /= nframes;
  e.level /= nframes;
  return e;
}

// A female voice prompt recorded at 48 kHz (alsa-utils), and the same resampled to 16 kHz;
// false with the reason when it is not there.
bool femaleprompt(std::vector<double>& x48, std::vector<double>& x16, std::string& reason) {
  const std::string prompt = "/usr/share/sounds/alsa/Front_Center.wav";
  audioinfo info;
  if (audioread(prompt, 0, x48, info, reason) == 0 || info.fs != 48000.0) {
    reason = prompt + " missing (Debian package alsa-utils): " + reason;
    return false;
  }
  return audioresample(x48.data(), static_cast<uint32_t>(x48.size()), 48000, 16000, x16) == 0;
}

TEST(FilterTables, DoTheSameJobOnSpeechAt48kHz) {
  // The prompt at 48 kHz and at 16 kHz: the postfilter widens the formant range, the
  // loudness filter and the level measure move and read levels, by the same amounts at
  // both rates.
  std::vector<double> x48, x16;
  std::string reason;
  if (!femaleprompt(x48, x16, reason)) {
    SKIP_UNLESS_REQUIRED(reason);
  }
  FilterEffect before[2], after[2], loud[2];
  const double rates[2] = {16000, 48000};
  for (int r = 0; r < 2; ++r) {
    const double fs = rates[r];
    uint32_t nframes = 0;
    const auto cc = cepstra(r == 0 ? x16 : x48, fs, nframes);
    const uint32_t ccord = analysisdefaults(fs).ccord;
    ccfiltertables t;
    ASSERT_TRUE(ccfiltertablesfor(fs, analysisdefaults(fs).alpha, t));
    std::vector<double> p = cc, l = cc;
    applycpostfilt(p.data(), ccord, nframes, 1.0, nullptr, t);
    applycloudfilt(l.data(), ccord, nframes, 1.0, t);
    before[r] = effect(cc, nframes, fs);
    after[r] = effect(p, nframes, fs);
    loud[r] = effect(l, nframes, fs);
  }
  const double sharpen16 = after[0].formants / before[0].formants;
  const double sharpen48 = after[1].formants / before[1].formants;
  EXPECT_GT(sharpen16, 1.3);
  EXPECT_NEAR(sharpen48, sharpen16, 0.1 * (sharpen16 - 1)) << sharpen16;
  // The level measure reads the same recording alike at both rates, and the loudness
  // filter moves it alike.
  EXPECT_NEAR(before[1].level, before[0].level, 1.0);
  EXPECT_NEAR(loud[1].level - before[1].level, loud[0].level - before[0].level, 0.2);
}

}  // namespace

namespace {

// The synthesis of streams (copies: the door works in place) with the options given.
std::vector<double> synthesised(std::vector<double> lf0, std::vector<double> cc,
                                const std::vector<double>& fv, uint32_t ccord, double fs,
                                const synthesisplan& plan) {
  const auto nframes = static_cast<uint32_t>(lf0.size());
  std::vector<double> out(outputlength(plan.shift, nframes));
  EXPECT_EQ(synthesisewaveform(lf0.data(), cc.data(), fv.data(), nframes, ccord, fs, plan.shift,
                               plan.alpha, plan.options, out.data(),
                               static_cast<uint32_t>(out.size())),
            zubstatus::ok);
  return out;
}

// The default analysis of x at fs as the streams hold it: lf0 (log-f0), fv, cc.
struct Analysed {
  std::vector<double> lf0, fv, cc;
  analysisoptions o;
};
Analysed analysed(std::vector<double> x, double fs) {
  Analysed a;
  a.o = analysisdefaults(fs);
  const auto n = static_cast<uint32_t>(x.size());
  const uint32_t nframes = framecount(n, a.o.lframe);
  a.lf0.resize(nframes);
  a.fv.resize(nframes);
  a.cc.resize(static_cast<size_t>(nframes) * (a.o.ccord + 1));
  randstate rng = randinit(1);
  bool filled = false;
  EXPECT_EQ(analysewaveform(x.data(), n, fs, a.o, nframes, a.lf0.data(), false, a.fv.data(),
                            a.cc.data(), rng, &filled),
            zubstatus::ok);
  hztologf0(nframes, a.lf0.data());
  return a;
}

double leveldb(const std::vector<double>& y) {
  double sum = 0;
  for (double v : y) sum += v * v;
  return 10 * std::log10(sum / static_cast<double>(y.size()));
}

}  // namespace

TEST(Synthesis, AnEditedContourWithItsAnalysedTrackKeepsTheLevelAsAPitchFactor) {
  // A contour raised by half, given with the track it was edited from, is synthesised to
  // the last bit as --fpitch=1.5 is (the same level reference, the same harmonics); given
  // alone it has no track to keep the level by, and loses what fpitch lost before (on a
  // female voice, whose energy lies in its first harmonics).
  std::vector<double> x48, x;
  std::string reason;
  if (!femaleprompt(x48, x, reason)) {
    SKIP_UNLESS_REQUIRED(reason);
  }
  const double fs = 16000;
  const auto [lf0, fv, cc, o] = analysed(x, fs);
  std::vector<double> raised = lf0;
  for (double& v : raised)
    if (v > LOGF0_UNVOICED) v += std::log(1.5);
  synthesisrequest r = synthesisdefaults(fs);
  const synthesisplan plain = plansynthesis(r);
  r.fpitch = 1.5;
  const std::vector<double> byfactor = synthesised(lf0, cc, fv, o.ccord, fs, plansynthesis(r));
  synthesisplan edited = plain;
  edited.options.analysedlf0 = lf0.data();
  EXPECT_EQ(synthesised(raised, cc, fv, o.ccord, fs, edited), byfactor);
  // The analysed track given with itself changes nothing: unmodified synthesis stands.
  EXPECT_EQ(synthesised(lf0, cc, fv, o.ccord, fs, edited),
            synthesised(lf0, cc, fv, o.ccord, fs, plain));
  const std::vector<double> alone = synthesised(raised, cc, fv, o.ccord, fs, plain);
  const double unmodified = leveldb(synthesised(lf0, cc, fv, o.ccord, fs, plain));
  EXPECT_NEAR(leveldb(byfactor), unmodified, 1.0);
  EXPECT_LT(leveldb(alone), unmodified - 2.0);
}

TEST(Synthesis, AStreamGivesTheBatchSamplesForEveryFactorItTakes) {
  // Real speech (cards_001) analysed, then synthesised whole and frame by frame: the same
  // samples bit for bit, plainly and with each factor that reads only its frame (pitch,
  // vocal tract, duration, postfilter and loudness, an edited contour with its track, and
  // a time-exact grid); the factors that read the whole utterance are refused.
  std::vector<double> x;
  audioinfo info;
  std::string reason;
  ASSERT_GT(audioread(kData + "/cards_001.wav", 0, x, info, reason), 0u) << reason;
  const double fs = info.fs;
  auto [lf0, fv, cc, o] = analysed(x, fs);
  const auto nframes = static_cast<uint32_t>(lf0.size());
  for (double& v : cc) v = static_cast<float>(v);  // as the stream files hold them
  std::vector<double> raised = lf0;
  for (size_t t = 0; t < raised.size(); ++t)
    if (raised[t] > LOGF0_UNVOICED) raised[t] += 0.3 * std::sin(0.05 * t);
  struct Case {
    const char* name;
    double fpitch = 1, fwarp = 0, fdur = 1, fpfilt = 0, floud = 0, period = 0;
    bool edited = false;
  };
  const size_t cols = o.ccord + 1;
  for (const Case& c : {Case{"plain"}, Case{"fpitch", 1.5}, Case{"fwarp", 1, 0.1},
                        Case{"fdur", 1, 0, 1.3}, Case{"filters", 1, 0, 1, 0.5, 1.0},
                        Case{"grid", 1, 0, 1, 0, 0, 80.5}, Case{"edited", 1, 0, 1, 0, 0, 0, true},
                        Case{"all", 0.8, -0.05, 0.9, 0.3, -1.0, 0, true}}) {
    SCOPED_TRACE(c.name);
    synthesisrequest r = synthesisdefaults(fs);
    r.fpitch = c.fpitch;
    r.fwarp = c.fwarp;
    r.fdur = c.fdur;
    r.fpfilt = c.fpfilt;
    r.floud = c.floud;
    r.period = c.period;
    synthesisplan plan = plansynthesis(r);
    ASSERT_EQ(plan.status, zubstatus::ok);
    const std::vector<double>& track = c.edited ? raised : lf0;
    if (c.edited) plan.options.analysedlf0 = lf0.data();
    const std::vector<double> batch = synthesised(track, cc, fv, o.ccord, fs, plan);
    synthesisstream stream;
    ASSERT_EQ(stream.open(fs, o.ccord, plan.shift, plan.alpha, plan.options), zubstatus::ok);
    std::vector<double> streamed;
    for (uint32_t t = 0; t < nframes; ++t) {
      ASSERT_EQ(stream.push(track[t], cc.data() + t * cols, fv[t],
                            c.edited ? lf0.data() + t : nullptr, streamed),
                zubstatus::ok);
      // Latency: all but the samples from frame t's centre on.
      ASSERT_EQ(streamed.size(), static_cast<size_t>(std::floor((t + 1) * plan.shift + 0.5)));
    }
    stream.finish(streamed);
    ASSERT_EQ(streamed.size(), batch.size());
    EXPECT_TRUE(streamed == batch);
  }
  // Refused: what reads the whole utterance; a frame no analysis writes (nothing given).
  synthesisrequest r = synthesisdefaults(fs);
  synthesisstream stream;
  for (const auto& [fvpitch, fdrc] : {std::pair{0.5, 0.0}, std::pair{1.0, 0.5}}) {
    synthesisplan p = plansynthesis(r);
    p.options.fvpitch = fvpitch;
    p.options.fdrc = fdrc;
    EXPECT_EQ(stream.open(fs, o.ccord, p.shift, p.alpha, p.options), zubstatus::badoption);
  }
  const synthesisplan p = plansynthesis(r);
  ASSERT_EQ(stream.open(fs, o.ccord, p.shift, p.alpha, p.options), zubstatus::ok);
  std::vector<double> out;
  const double nan = std::nan("");
  EXPECT_EQ(stream.push(nan, cc.data(), fv[0], nullptr, out), zubstatus::badstream);
  EXPECT_EQ(stream.push(lf0[0], cc.data(), -5.0, nullptr, out), zubstatus::badstream);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(stream.frames(), 0u);
}

namespace {

// The analysis of x at fs (options o) as the stream gives it in blocks of the sizes given
// in turn; peak: the band-filtered peak measured first (a file read twice).
analysisframes streamedanalysis(const std::vector<double>& x, double fs,
                                const analysisoptions& o, std::vector<size_t> blocks,
                                bool peak, analysisstream* used = nullptr) {
  analysisreference p;
  if (peak) {
    analysispeak first;
    EXPECT_EQ(first.open(fs, o, randinit(1)), zubstatus::ok);
    EXPECT_EQ(first.push(x.data(), x.size()), zubstatus::ok);
    p = first.finish();
    EXPECT_TRUE(p.known);
  }
  analysisstream local;
  analysisstream& s = used ? *used : local;
  EXPECT_EQ(s.open(fs, o, analysisstream::kDefaultLookahead, p, randinit(1)), zubstatus::ok);
  analysisframes out;
  for (size_t i = 0, b = 0; i < x.size(); b = (b + 1) % blocks.size()) {
    const size_t count = std::min(blocks[b], x.size() - i);
    EXPECT_EQ(s.push(x.data() + i, count, out), zubstatus::ok);
    i += count;
  }
  EXPECT_EQ(s.finish(out), zubstatus::ok);
  return out;
}

}  // namespace

// The analysis as the samples come gives the batch analysis's frames bit for bit (f0,
// voicing, cepstra) where the band-filtered peak is known beforehand: the bundled
// recordings at 16 kHz, one of them with a stretch of digital silence that the zero
// filling fills (the fill's noise drawn in the batch's order), a second of digital silence
// alone (all of it filled), a 48 kHz voice prompt, and
// a time-exact grid of 5 ms at 22.05 kHz (110.25 samples), in blocks of uneven sizes; and
// so with the cross-correlation tracker, whose reference (the peak, the loudest frame, the
// white floor) is measured first, plain and refined (its precise refinement, whose frames
// span six periods).
// Memory stays bounded: what the stream holds back does not grow with the length.
TEST(AnalysisStream, GivesTheBatchFramesBitForBit) {
  struct Case {
    std::string name;
    std::vector<double> x;
    double fs;
    double fperiod;
    uint8_t f0meth = 0;
    uint32_t f0acc = 0;
  };
  std::vector<Case> cases;
  for (const char* name : {"cards_001", "librivox_0880"}) {
    std::vector<double> x;
    audioinfo info;
    std::string reason;
    ASSERT_GT(audioread(kData + "/" + name + ".wav", 0, x, info, reason), 0u) << reason;
    cases.push_back({name, x, 16000, 0});
  }
  {
    auto x = cases[0].x;
    std::fill(x.begin() + 4000, x.begin() + 9000, 0.0);  // 0.3 s of digital silence
    cases.push_back({"cards_001 with silence", x, 16000, 0});
    cases.push_back({"digital silence alone", std::vector<double>(16000, 0.0), 16000, 0});
  }
  {
    std::vector<double> x48, x16;
    std::string reason;
    if (!femaleprompt(x48, x16, reason)) SKIP_UNLESS_REQUIRED(reason);
    cases.push_back({"Front_Center at 48 kHz", x48, 48000, 0});
  }
  {
    std::vector<double> x;
    ASSERT_EQ(audioresample(cases[0].x.data(), static_cast<uint32_t>(cases[0].x.size()), 16000,
                            22050, x),
              0);
    cases.push_back({"cards_001 at 22.05 kHz, 5 ms grid", x, 22050, 5.0});
  }
  for (size_t k = 0, plain = cases.size(); k < plain; ++k) {
    Case c = cases[k];
    c.name += ", cross-correlation";
    c.f0meth = 1;
    cases.push_back(c);
    if (k == 1 || k == 3) {  // with silence; at 48 kHz
      c.name += ", refined";
      c.f0acc = 2;
      cases.push_back(c);
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    analysisoptions o = analysisdefaults(c.fs);
    o.fperiod = c.fperiod;
    o.f0meth = c.f0meth;
    o.f0acc = c.f0acc;
    const double period = frameperiod(o, c.fs);
    const uint32_t n = static_cast<uint32_t>(c.x.size());
    const uint32_t nframes = framecount(n, period);
    std::vector<double> f0(nframes), fv(nframes), cc(static_cast<size_t>(nframes) * (o.ccord + 1));
    std::vector<double> x = c.x;
    randstate rng = randinit(1);
    bool filled = false;
    ASSERT_EQ(analysewaveform(x.data(), n, c.fs, o, nframes, f0.data(), false, fv.data(),
                              cc.data(), rng, &filled),
              zubstatus::ok);
    analysisstream used;
    const analysisframes s = streamedanalysis(c.x, c.fs, o, {1, 4096, 317, 20000}, true, &used);
    EXPECT_EQ(s.f0, f0);
    EXPECT_EQ(s.fv, fv);
    EXPECT_EQ(s.cc, cc);
    EXPECT_EQ(used.filled(), filled);
    EXPECT_EQ(used.forced(), 0u);
    EXPECT_LT(used.held(), 0.5 * c.fs);  // under half a second, whatever the length
  }
}

// Live input has no peak to know beforehand: the stream then compares each frame with the
// loudest sample so far, and the frames before the loudest one may differ from the batch
// track (more of them voiced). Counted whole (f0, voicing and cepstrum equal): at least
// 92 % of the frames of each bundled recording. A sample that is no level of sound ends the
// stream, as does a finish before any sample.
TEST(AnalysisStream, LiveInputWithoutAKnownPeakAndBadSamples) {
  for (const char* name : {"cards_001", "librivox_0880", "librivox_0930"}) {
    SCOPED_TRACE(name);
    std::vector<double> x;
    audioinfo info;
    std::string reason;
    ASSERT_GT(audioread(kData + "/" + name + ".wav", 0, x, info, reason), 0u) << reason;
    const analysisoptions o = analysisdefaults(16000);
    const analysisframes whole = streamedanalysis(x, 16000, o, {x.size()}, true);
    const analysisframes live = streamedanalysis(x, 16000, o, {160}, false);
    ASSERT_EQ(live.f0.size(), whole.f0.size());
    const size_t cols = o.ccord + 1;
    size_t same = 0;
    for (size_t k = 0; k < live.f0.size(); ++k)
      same += live.f0[k] == whole.f0[k] && live.fv[k] == whole.fv[k] &&
              std::equal(live.cc.begin() + k * cols, live.cc.begin() + (k + 1) * cols,
                         whole.cc.begin() + k * cols);
    std::printf("%s: %zu of %zu frames identical without a known peak\n", name, same,
                live.f0.size());
    EXPECT_GE(same, 0.92 * live.f0.size());
  }
  analysisstream s;
  analysisframes out;
  EXPECT_EQ(s.push(nullptr, 0, out), zubstatus::badoption);  // not open
  ASSERT_EQ(s.open(16000, analysisdefaults(16000), 40, {}, randinit(1)), zubstatus::ok);
  EXPECT_EQ(s.finish(out), zubstatus::tooshort);
  for (double bad : {std::nan(""), 1e4, -HUGE_VAL}) {
    ASSERT_EQ(s.open(16000, analysisdefaults(16000), 40, {}, randinit(1)), zubstatus::ok);
    std::vector<double> block(400, 0.1);
    block[123] = bad;
    EXPECT_EQ(s.push(block.data(), block.size(), out), zubstatus::badsamples) << bad;
    EXPECT_EQ(s.push(block.data(), 10, out), zubstatus::badoption);  // the stream has ended
  }
  EXPECT_EQ(s.open(16000, analysisdefaults(16000), 0, {}, randinit(1)), zubstatus::badoption);
  EXPECT_TRUE(out.f0.empty());
}
