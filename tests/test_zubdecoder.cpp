// End-to-end tests of the synthesis program: streams made by the built zubcoder from real
// speech, synthesised by the built zubdecoder, the output measured.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "audiofile.h"
#include "dft.h"
#include "fdoubleio.h"
#include "programrunner.h"
#include "speechmeasures.h"
#include "vocoder.h"
#include "windowing.h"

using namespace zub;

namespace {

using e2e::run;
const std::string kCoder = ZUB_CODER_PATH;
const std::string kDecoder = ZUB_DECODER_PATH;
const std::string kData = ZUB_TEST_DATA_DIR;

std::vector<double> readwav(const std::string& path) {
  const auto b = e2e::readbytes(path);
  std::vector<double> x;
  for (size_t i = 44; i + 1 < b.size(); i += 2)
    x.push_back(static_cast<int16_t>(b[i] | b[i + 1] << 8) / 32768.0);
  return x;
}

// The speech analysed once for the whole suite.
class Decoder : public e2e::Folder {
 protected:
  static void SetUpTestSuite() {
    dir =
        std::filesystem::temp_directory_path() / ("zubdecoder_streams_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const auto r =
        run(kCoder, {kData + "/cards_001.wav", stream("lf0"), stream("cc"), stream("fv")});
    ASSERT_EQ(r.status, 0) << r.out;
    nframes = static_cast<uint32_t>(e2e::readfloats(stream("lf0")).size());
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(dir); }
  static std::string stream(const std::string& ext) { return (dir / ("speech." + ext)).string(); }
  // zubdecoder with the three streams into `out`, plus options.
  e2e::Result synth(const std::string& out, std::vector<std::string> opts = {}, bool fv = true) {
    std::vector<std::string> args{stream("lf0"), stream("cc")};
    if (fv) args.push_back(stream("fv"));
    args.push_back(out);
    args.insert(args.end(), opts.begin(), opts.end());
    return run(kDecoder, args);
  }
  // zubdecoder with copies of the three streams without their description, at the rate
  // stated: any warping or scaling may then be asked for.
  e2e::Result synthundescribed(const std::string& out, std::vector<std::string> opts) {
    for (const char* ext : {"lf0", "cc", "fv"})
      std::filesystem::copy_file(stream(ext), path(std::string("plain.") + ext),
                                 std::filesystem::copy_options::overwrite_existing);
    std::vector<std::string> args{path("plain.lf0"), path("plain.cc"), path("plain.fv"), out,
                                  "--fs=16000"};
    args.insert(args.end(), opts.begin(), opts.end());
    return run(kDecoder, args);
  }
  // The f0 track zubcoder measures on a WAV file (Hz, 0 unvoiced).
  std::vector<double> measuref0(const std::string& wav) {
    EXPECT_EQ(run(kCoder, {wav, path("m.lf0"), path("m.cc")}).status, 0);
    std::vector<double> f;
    for (float v : e2e::readfloats(path("m.lf0")))
      f.push_back(v > -1e9f ? std::exp(static_cast<double>(v)) : 0.0);
    return f;
  }
  static std::filesystem::path dir;
  static uint32_t nframes;
};
std::filesystem::path Decoder::dir;
uint32_t Decoder::nframes = 0;

TEST_F(Decoder, HelpAndArgumentErrors) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{}, {"--help"}, {"-h"}}) {
    const auto help = run(kDecoder, args);
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("  === ZUBDECODER v0.99 ===\n"), std::string::npos);
    EXPECT_NE(help.out.find("   zubdecoder filef0 filecc [filefv] fileout [params]\n"),
              std::string::npos);
  }
  const std::string names =
      "Expected 3 or 4 file names (filef0 filecc [filefv] fileout) before the options, got ";
  struct Case {
    std::vector<std::string> args;
    std::string reason;
  };
  for (const Case& c : std::vector<Case>{
           {{stream("lf0")}, names + "1"},
           {{stream("lf0"), stream("cc")}, names + "2"},
           {{"--fpitch=2", stream("lf0"), stream("cc"), path("o.wav")},
            "'" + stream("lf0") +
                "' is not an option: file names come first, then options as "
                "--name=value"},
           {{stream("lf0"), stream("cc"), path("o.wav"), "--fpitch=2", "--fpitch=3"},
            "Option --fpitch is given more than once"},
           {{stream("lf0"), stream("cc"), path("o.wav"), "--fdur=slow"},
            "The value 'slow' of --fdur is not a number"},
           {{stream("lf0"), stream("cc"), path("o.wav"), "--fpitch=nan"},
            "The value 'nan' of --fpitch is not a number"},
           {{stream("lf0"), stream("cc"), stream("fv"), path("o.wav"), path("p.wav")}, names + "5"},
       }) {
    const auto r = run(kDecoder, c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "Error: incorrect input arguments.\n" + c.reason +
                         ".\nType 'zubdecoder' for help.\n");
  }
  for (auto [opt, msg] : std::vector<std::pair<std::string, std::string>>{
           {"--indlist=1,,2", "Error: bad formatted indlist.\n"},
           {"--lframe=0", "Error: --lframe must be at least 1 sample.\n"},
           {"--alpha=-1", "Error: --alpha must lie strictly between -1 and 1.\n"},
           {"--wavnorm=2", "Error: --wavnorm must be 0 or 1.\n"},
           {"--htsscale=-1", "Error: --htsscale must be 0 or 1.\n"},
       }) {
    const auto r = synth(path("o.wav"), {opt});
    EXPECT_EQ(r.status, 2) << opt;
    EXPECT_EQ(r.err, msg) << opt;
  }
  EXPECT_FALSE(std::filesystem::exists(path("o.wav")));
}

// How far a resynthesis is from its input, on measures whose bounds were set by what
// faults do to them (LibriVox 0880, 3 s, male):
//   mcd       mel-cepstral distance (dB) between the input's envelopes and those analysed
//             again from the output one frame later, over frames within 40 dB of the
//             loudest: 2.14 for the normal output; 2.85 all unvoiced, 2.93 cepstra cut to
//             order 10, 4.9 for a warping of 0.55 instead of 0.42;
//   aligned   that distance lowest at the one-frame delay of the frame grid, by 0.1 dB
//             against delays of 0 and 2 frames (2.36 / 2.14 / 2.38 normally; a cepstral
//             stream one frame early or late moves the minimum);
//   formant   log-spectral distance over 300-3500 Hz (dB): 7.36 normally, 7.7 and more for
//             every damage above;
//   voicing, pitch  re-analysed f0 against the input's: frames agreeing on voicing, and
//             frames voiced in both within 20 % (0.97 and 1.00 normally).
struct RoundTrip {
  double mcd[3];  // at output delays of 0, 1, 2 frames
  double formant, voicing, pitch;
  bool soundslike() const {
    return mcd[1] < 2.45 && mcd[1] + 0.1 < std::min(mcd[0], mcd[2]) && formant < 7.6 &&
           voicing > 0.95 && pitch > 0.98;
  }
};

std::ostream& operator<<(std::ostream& o, const RoundTrip& r) {
  return o << "mcd " << r.mcd[0] << " / " << r.mcd[1] << " / " << r.mcd[2] << ", formant "
           << r.formant << " dB, voicing " << r.voicing << ", pitch " << r.pitch;
}

TEST_F(Decoder, RoundTripSoundsLikeTheInput) {
  const std::string wav = kData + "/librivox_0880.wav";
  const std::string lf0 = path("in.lf0"), cc = path("in.cc"), fv = path("in.fv");
  ASSERT_EQ(run(kCoder, {wav, lf0, cc, fv}).status, 0);
  ASSERT_EQ(run(kCoder, {wav, path("ref.lf0"), path("ref.cc"), "--htsscale=0"}).status, 0);
  const auto inf0 = e2e::readfloats(lf0), incc = e2e::readfloats(cc),
             refcc = e2e::readfloats(path("ref.cc"));
  const auto x = readwav(wav);
  const size_t frames = inf0.size();
  auto judge = [&](const std::string& out) {
    RoundTrip r{};
    const auto y = readwav(out);
    EXPECT_EQ(y.size(), 80u * (frames + 1) + 1);
    r.formant = e2e::logspectraldistance(x, y, 80, 300, 3500);
    EXPECT_EQ(run(kCoder, {out, path("out.lf0"), path("out.cc"), "--htsscale=0"}).status, 0);
    const auto outf0 = e2e::readfloats(path("out.lf0")), outcc = e2e::readfloats(path("out.cc"));
    double top = -1e300;
    for (size_t t = 0; t < frames; ++t) top = std::max(top, static_cast<double>(refcc[t * 40]));
    for (int delay = 0; delay < 3; ++delay) {
      double sum = 0;
      int count = 0;
      for (size_t t = 0; t + 2 < frames; ++t) {
        if (refcc[t * 40] < top - 40 / 8.685889638) continue;  // 40 dB in nepers
        double d = 0;
        for (int k = 1; k < 40; ++k) {
          const double e = refcc[t * 40 + k] - outcc[(t + delay) * 40 + k];
          d += e * e;
        }
        sum += 4.342944819 * std::sqrt(2 * d);  // 10/ln 10 dB
        ++count;
      }
      r.mcd[delay] = sum / count;
    }
    size_t agree = 0, both = 0, close = 0;
    for (size_t t = 0; t < frames; ++t) {
      const bool a = inf0[t] > -1e9f, b = outf0[t + 1] > -1e9f;
      agree += a == b;
      if (a && b) {
        ++both;
        close += std::fabs(std::exp(inf0[t]) - std::exp(outf0[t + 1])) <= 0.2 * std::exp(inf0[t]);
      }
    }
    r.voicing = static_cast<double>(agree) / frames;
    r.pitch = both ? static_cast<double>(close) / both : 0.0;
    return r;
  };
  const std::string out = path("o.wav");
  const auto r = run(kDecoder, {lf0, cc, fv, out});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  const RoundTrip good = judge(out);
  EXPECT_TRUE(good.soundslike()) << good;
  // Each damaged stream fails the same judgement.
  struct Damage {
    const char* what;
    std::vector<float> f0, cc;
    std::vector<std::string> options;
  };
  std::vector<float> order10 = incc, unvoiced(frames, -1e10f), early = incc, late = incc;
  for (size_t t = 0; t < frames; ++t)
    for (int k = 11; k < 40; ++k) order10[t * 40 + k] = 0.0f;
  for (size_t t = 0; t + 1 < frames; ++t)
    for (int k = 0; k < 40; ++k) early[t * 40 + k] = incc[(t + 1) * 40 + k];
  for (size_t t = frames - 1; t > 0; --t)
    for (int k = 0; k < 40; ++k) late[t * 40 + k] = incc[(t - 1) * 40 + k];
  for (const Damage& d : std::vector<Damage>{{"cepstra cut to order 10", inf0, order10, {}},
                                             {"warping 0.55", inf0, incc, {"--alpha=0.55"}},
                                             {"all unvoiced", unvoiced, incc, {}},
                                             {"cepstra one frame early", inf0, early, {}},
                                             {"cepstra one frame late", inf0, late, {}}}) {
    e2e::writefloats(path("d.lf0"), d.f0);
    e2e::writefloats(path("d.cc"), d.cc);
    std::vector<std::string> args{path("d.lf0"), path("d.cc"), fv, path("d.wav")};
    args.insert(args.end(), d.options.begin(), d.options.end());
    ASSERT_EQ(run(kDecoder, args).status, 0) << d.what;
    const RoundTrip damaged = judge(path("d.wav"));
    EXPECT_FALSE(damaged.soundslike()) << d.what << ": " << damaged;
  }
  // Bit-identical on a second run.
  ASSERT_EQ(run(kDecoder, {lf0, cc, fv, path("o2.wav")}).status, 0);
  EXPECT_EQ(e2e::readbytes(out), e2e::readbytes(path("o2.wav")));
  // Without a voicing stream: no warning, a full-length output.
  const auto nofv = synth(path("nofv.wav"), {}, false);
  EXPECT_EQ(nofv.out, "");
  EXPECT_EQ(readwav(path("nofv.wav")).size(), 80u * (nframes + 1) + 1);
}

TEST_F(Decoder, PitchAndDurationModifications) {
  ASSERT_EQ(synth(path("base.wav")).status, 0);
  ASSERT_EQ(synth(path("up.wav"), {"--fpitch=2"}).status, 0);
  ASSERT_EQ(synth(path("flat.wav"), {"--fvpitch=0"}).status, 0);
  const auto base = measuref0(path("base.wav")), up = measuref0(path("up.wav")),
             flat = measuref0(path("flat.wav"));
  std::vector<double> ratios, baselog, flatlog;
  for (size_t t = 0; t < base.size(); ++t) {
    if (base[t] > 0 && up[t] > 0) ratios.push_back(up[t] / base[t]);
    if (base[t] > 0) baselog.push_back(std::log(base[t]));
    if (flat[t] > 0) flatlog.push_back(std::log(flat[t]));
  }
  std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
  EXPECT_NEAR(ratios[ratios.size() / 2], 2.0, 0.04);
  auto spread = [](const std::vector<double>& v) {
    double m = 0, s = 0;
    for (double x : v) m += x;
    m /= v.size();
    for (double x : v) s += (x - m) * (x - m);
    return std::sqrt(s / v.size());
  };
  EXPECT_LT(spread(flatlog), 0.3 * spread(baselog));
  // Duration: the frame shift times fdur, truncated; the length rule follows it.
  ASSERT_EQ(synth(path("slow.wav"), {"--fdur=2"}).status, 0);
  EXPECT_EQ(readwav(path("slow.wav")).size(), 160u * (nframes + 1) + 1);
  ASSERT_EQ(synth(path("odd.wav"), {"--fdur=1.01"}).status, 0);
  EXPECT_EQ(readwav(path("odd.wav")).size(), 80u * (nframes + 1) + 1);
  ASSERT_EQ(synth(path("fast.wav"), {"--fdur=0.1"}).status, 0);  // clamped to 0.25
  EXPECT_EQ(readwav(path("fast.wav")).size(), 20u * (nframes + 1) + 1);
  // Clamping: 10 acts as 4, 0.1 as 0.25.
  ASSERT_EQ(synth(path("p10.wav"), {"--fpitch=10"}).status, 0);
  ASSERT_EQ(synth(path("p4.wav"), {"--fpitch=4"}).status, 0);
  EXPECT_EQ(e2e::readbytes(path("p10.wav")), e2e::readbytes(path("p4.wav")));
  ASSERT_EQ(synth(path("fvn.wav"), {"--fvpitch=-2"}).status, 0);
  EXPECT_EQ(e2e::readbytes(path("fvn.wav")), e2e::readbytes(path("flat.wav")));
}

// The program synthesises frame by frame into the file as the samples come, in memory
// that does not grow with the length, where no step reads the whole utterance: its bytes
// are those of the library's batch synthesis of the whole streams, written at once, for
// each factor that works frame by frame, the float encoding, the aligned part and an
// output of several blocks of frames (the streams repeated to 44 s). The steps that read
// the whole utterance (normalisation, --fvpitch, --fdrc, no voicing stream) still give the
// batch synthesis.
TEST_F(Decoder, FrameByFrameOutputHasTheBatchSynthesisBytes) {
  struct Case {
    std::vector<std::string> options;
    double fpitch = 1, fdur = 1, fwarp = 0, floud = 0, fpfilt = 0, fvpitch = 1, fdrc = 0;
    bool wavfloat = false, align = false, wavnorm = false, repeat = false, fv = true;
  };
  const std::vector<Case> cases = {
      {{}},
      {{"--fpitch=1.5"}, 1.5},
      {{"--fdur=1.3"}, 1, 1.3},
      {{"--fwarp=0.1", "--floud=1", "--fpfilt=0.5"}, 1, 1, 0.1, 1, 0.5},
      {{"--wavfloat=1"}, 1, 1, 0, 0, 0, 1, 0, true},
      {{"--align=1", "--fpitch=0.8"}, 0.8, 1, 0, 0, 0, 1, 0, false, true},
      {{"--fvpitch=0.5", "--fdrc=0.5"}, 1, 1, 0, 0, 0, 0.5, 0.5},
      {{"--wavnorm=1"}, 1, 1, 0, 0, 0, 1, 0, false, false, true},
      {{}, 1, 1, 0, 0, 0, 1, 0, false, false, false, false, false},
      {{"--fpitch=1.2"}, 1.2, 1, 0, 0, 0, 1, 0, false, false, false, true},
  };
  const uint32_t analysed = static_cast<uint32_t>(readwav(kData + "/cards_001.wav").size());
  for (const Case& c : cases) {
    std::string what;
    for (const auto& w : c.options) what += w + " ";
    SCOPED_TRACE(testing::Message() << what << (c.fv ? "" : "no fv ") << (c.repeat ? "x40" : ""));
    std::vector<double> lf0, cc, fv;
    ASSERT_GT(fdoubleread(stream("lf0"), lf0), 0u);
    ASSERT_GT(fdoubleread(stream("cc"), cc), 0u);
    ASSERT_GT(fdoubleread(stream("fv"), fv), 0u);
    std::string base = stream("lf0").substr(0, stream("lf0").size() - 4);
    if (c.repeat) {  // 40 copies, 44 s: three blocks of frames
      base = path("long");
      const auto l = lf0, k = cc, f = fv;
      for (int i = 1; i < 40; ++i) {
        lf0.insert(lf0.end(), l.begin(), l.end());
        cc.insert(cc.end(), k.begin(), k.end());
        fv.insert(fv.end(), f.begin(), f.end());
      }
      auto keep = lf0, keepcc = cc, keepfv = fv;
      ASSERT_GT(fdoublewrite(base + ".lf0", keep.data(), keep.size(), 1), 0u);
      ASSERT_GT(fdoublewrite(base + ".cc", keepcc.data(), keepcc.size(), 1), 0u);
      ASSERT_GT(fdoublewrite(base + ".fv", keepfv.data(), keepfv.size(), 1), 0u);
    }
    std::vector<std::string> args{base + ".lf0", base + ".cc"};
    if (c.fv) args.push_back(base + ".fv");
    args.push_back(path("frames.wav"));
    if (c.repeat) args.push_back("--fs=16000");
    args.insert(args.end(), c.options.begin(), c.options.end());
    const auto r = run(kDecoder, args);
    ASSERT_EQ(r.status, 0) << r.err;

    synthesisrequest request = synthesisdefaults(16000);
    request.fpitch = c.fpitch;
    request.fdur = c.fdur;
    request.fwarp = c.fwarp;
    request.floud = c.floud;
    request.fpfilt = c.fpfilt;
    request.fvpitch = c.fvpitch;
    request.fdrc = c.fdrc;
    const synthesisplan plan = plansynthesis(request);
    ASSERT_EQ(plan.status, zubstatus::ok);
    const auto frames = static_cast<uint32_t>(lf0.size());
    std::vector<double> out(outputlength(plan.shift, frames));
    ASSERT_EQ(synthesisewaveform(lf0.data(), cc.data(), c.fv ? fv.data() : nullptr, frames,
                                 static_cast<uint32_t>(cc.size() / frames) - 1, 16000, plan.shift,
                                 plan.alpha, plan.options, out.data(),
                                 static_cast<uint32_t>(out.size())),
              zubstatus::ok);
    const outputspan span = c.align ? alignedspan(80, plan.shift, frames, analysed)
                                    : outputspan{0, static_cast<uint32_t>(out.size())};
    if (c.align) {
      EXPECT_EQ(span.length, analysed);
    }
    ASSERT_GT(audiowrite(path("batch.wav"), out.data() + span.first, span.length, 16000,
                         c.wavfloat ? audioencoding::float32 : audioencoding::pcm16,
                         c.wavnorm ? 1 : 0),
              0u);
    EXPECT_EQ(e2e::readbytes(path("frames.wav")), e2e::readbytes(path("batch.wav")));
  }
}

// Long-term average spectrum in dB on 31.25 Hz bins (512-point spectra every 5 ms).
std::vector<double> ltas(const std::vector<double>& x) {
  const uint32_t N = 512;
  std::vector<double> w(400), avg(N / 2 + 1, 0.0), re(N), im(N);
  winhanning(w.data(), 400, 0);
  for (size_t s = 0; s + 400 < x.size(); s += 80) {
    std::fill(re.begin(), re.end(), 0.0);
    std::fill(im.begin(), im.end(), 0.0);
    for (int j = 0; j < 400; ++j) re[j] = x[s + j] * w[j];
    fftr(N, re.data(), im.data());
    for (uint32_t k = 0; k <= N / 2; ++k) avg[k] += re[k] * re[k] + im[k] * im[k];
  }
  for (double& v : avg) v = 10 * std::log10(v + 1e-9);
  return avg;
}

// The frequency scale s that best maps the reference spectrum onto the other one over
// 300 Hz .. 5 kHz (out(f) ~ ref(f/s)): above 1 when the spectral features moved up.
double spectralscale(const std::vector<double>& ref, const std::vector<double>& out) {
  double bestr = -2, bests = 1;
  for (double s = 0.8; s <= 1.25; s += 0.01) {
    std::vector<double> a, b;
    for (size_t k = 10; k <= 160; ++k) {
      const double pos = k / s;  // bin of f/s in the reference
      const size_t i = static_cast<size_t>(pos);
      a.push_back(ref[i] + (pos - i) * (ref[i + 1] - ref[i]));
      b.push_back(out[k]);
    }
    double ma = 0, mb = 0;
    for (size_t i = 0; i < a.size(); ++i) {
      ma += a[i];
      mb += b[i];
    }
    ma /= a.size();
    mb /= b.size();
    double sab = 0, saa = 0, sbb = 0;
    for (size_t i = 0; i < a.size(); ++i) {
      sab += (a[i] - ma) * (b[i] - mb);
      saa += (a[i] - ma) * (a[i] - ma);
      sbb += (b[i] - mb) * (b[i] - mb);
    }
    const double r = sab / std::sqrt(saa * sbb);
    if (r > bestr) {
      bestr = r;
      bests = s;
    }
  }
  return bests;
}

TEST_F(Decoder, VocalTractAndCepstralFilters) {
  ASSERT_EQ(synth(path("base.wav")).status, 0);
  ASSERT_EQ(synth(path("short.wav"), {"--fwarp=0.1"}).status, 0);
  ASSERT_EQ(synth(path("long.wav"), {"--fwarp=-0.1"}).status, 0);
  // A positive factor lowers the synthesis warping, which moves the envelope's features
  // up in frequency (a shorter vocal tract); a negative one moves them down. Measured on
  // a LibriVox reading: scales 1.18 and 0.87 for +-0.1.
  const auto base = ltas(readwav(path("base.wav")));
  EXPECT_GT(spectralscale(base, ltas(readwav(path("short.wav")))), 1.08);
  EXPECT_LT(spectralscale(base, ltas(readwav(path("long.wav")))), 0.93);
  const auto w1 = synth(path("w1.wav"), {"--fwarp=1"});
  ASSERT_EQ(w1.status, 0);
  EXPECT_EQ(w1.err.rfind("Warning: --fwarp=1 is outside -0.99...0.99; 0.99 is used.\n", 0), 0u);
  ASSERT_EQ(synth(path("w099.wav"), {"--fwarp=0.99"}).status, 0);
  EXPECT_EQ(e2e::readbytes(path("w1.wav")), e2e::readbytes(path("w099.wav")));
  // The filters act at alpha 0.42 (also with fwarp, which changes only the synthesis).
  for (const std::string opt : {"--fpfilt=0.5", "--floud=1", "--fdrc=1"}) {
    ASSERT_EQ(synth(path("f.wav"), {opt}).status, 0);
    EXPECT_NE(e2e::readbytes(path("f.wav")), e2e::readbytes(path("base.wav"))) << opt;
  }
  const auto neg = synth(path("neg.wav"), {"--fpfilt=-1"});  // clamped to 0: off
  ASSERT_EQ(neg.status, 0);
  EXPECT_EQ(neg.err.rfind("Warning: --fpfilt=-1 is outside 0...1; 0 is used.\n", 0), 0u);
  EXPECT_EQ(e2e::readbytes(path("neg.wav")), e2e::readbytes(path("base.wav")));
  // Any other alpha: the filters act too, with their tables carried over to it.
  ASSERT_EQ(synthundescribed(path("a55.wav"), {"--alpha=0.55"}).status, 0);
  const auto other =
      synthundescribed(path("a55f.wav"), {"--alpha=0.55", "--fpfilt=0.3", "--floud=2"});
  EXPECT_EQ(other.status, 0);
  EXPECT_EQ(other.err.find("not applicable"), std::string::npos) << other.err;
  EXPECT_NE(e2e::readbytes(path("a55f.wav")), e2e::readbytes(path("a55.wav")));
}

TEST_F(Decoder, NormalisationAndScaling) {
  ASSERT_EQ(synth(path("n1.wav"), {"--wavnorm=1"}).status, 0);
  ASSERT_EQ(synth(path("n0.wav")).status, 0);
  double peak = 0;
  for (double v : readwav(path("n1.wav"))) peak = std::max(peak, std::fabs(v));
  EXPECT_NEAR(peak * 32768, 32440, 1.0);
  // htsscale 0 synthesises the cepstra as read: the scaled stream is then 5 nepers (43 dB)
  // louder at c0 and has doubled detail; the output is much louder (clipped at full scale).
  const auto h0 = synthundescribed(path("h0.wav"), {"--htsscale=0", "--fpitch=1"});
  ASSERT_EQ(h0.status, 0);
  EXPECT_EQ(h0.err.rfind("Warning: ", 0), 0u) << h0.err;  // clipped samples, counted below
  double p0 = 0, p1 = 0;
  for (double v : readwav(path("n0.wav"))) p1 += v * v;
  for (double v : readwav(path("h0.wav"))) p0 += v * v;
  EXPECT_GT(p0, 20 * p1);
}

TEST_F(Decoder, StreamMessages) {
  // f0 of 100 values: 4000 cepstral values give order 39, 4001 an error.
  std::vector<float> f0(100, -1e10f), cc(4000, -0.5f), fv(99, 3000.0f);
  for (int i = 30; i < 70; ++i) f0[i] = std::log(120.0f);
  for (int i = 0; i < 4000; i += 40) cc[i] = -3.0f;  // c0 of -8 after the scaling: unclipped
  e2e::writefloats(path("a.lf0"), f0);
  e2e::writefloats(path("a.cc"), cc);
  cc.push_back(0.0f);
  e2e::writefloats(path("b.cc"), cc);
  e2e::writefloats(path("short.fv"), fv);
  fv.resize(120, 3000.0f);
  e2e::writefloats(path("long.fv"), fv);
  // Hand-made streams have no description: their rate is stated.
  auto go = [&](std::vector<std::string> args) {
    args.push_back("--fs=16000");
    return run(kDecoder, args);
  };
  const auto good = go({path("a.lf0"), path("a.cc"), path("o.wav")});
  EXPECT_EQ(good.err, "");
  EXPECT_EQ(good.status, 0);
  EXPECT_EQ(readwav(path("o.wav")).size(), 8081u);
  // Warnings: synthesis without the voicing stream, exit status 0.
  const auto shortfv = go({path("a.lf0"), path("a.cc"), path("short.fv"), path("s.wav")});
  EXPECT_EQ(shortfv.err, "Warning: " + path("a.lf0") + " and " + path("short.fv") +
                             " have incompatible dimensions.\n");
  EXPECT_EQ(shortfv.status, 0);
  EXPECT_EQ(readwav(path("s.wav")).size(), 8081u);
  EXPECT_EQ(go({path("a.lf0"), path("a.cc"), path("long.fv"), path("l.wav")}).err, "");
  const auto nofv = go({path("a.lf0"), path("a.cc"), path("none.fv"), path("n.wav")});
  EXPECT_EQ(nofv.err, "Warning: could not open " + path("none.fv") +
                          ".\nReason: No such file or directory.\n");
  EXPECT_EQ(nofv.status, 0);
  EXPECT_EQ(e2e::readbytes(path("n.wav")), e2e::readbytes(path("s.wav")));  // both without voicing
  // Errors: nothing written, exit status 1.
  e2e::writefloats(path("one.lf0"), std::vector<float>(1, std::log(100.0f)));
  e2e::writefloats(path("wide.cc"), std::vector<float>(5000, 0.0f));
  cc.pop_back();
  std::vector<float> nanf0 = f0, hzf0 = f0, nancc = cc, loud = cc, inffv = fv, negfv = fv;
  nanf0[12] = NAN;
  hzf0[40] = 120.0f;
  nancc[41 * 40 + 3] = NAN;
  loud[2 * 40] = 800.0f;  // c0 of e^795 times full scale
  inffv[5] = INFINITY;
  negfv[6] = -100.0f;
  const std::string w = path("w.wav");
  struct Refused {
    std::vector<float> lf0, ccs, fvs;  // fvs empty: no voicing stream
    std::vector<std::string> args;     // used as given when not empty
    std::string message;
  };
  for (const Refused& c : std::vector<Refused>{
           {{},
            {},
            {},
            {path("a.lf0"), path("b.cc"), w},
            "Error: " + path("a.lf0") + " and " + path("b.cc") +
                " have incompatible dimensions.\n"},
           {{},
            {},
            {},
            {path("none.lf0"), path("a.cc"), w},
            "Error: could not open " + path("none.lf0") + ".\nReason: No such file or directory.\n"},
           {{},
            {},
            {},
            {path("a.lf0"), path("none.cc"), w},
            "Error: could not open " + path("none.cc") + ".\nReason: No such file or directory.\n"},
           // One frame beside a long cepstral stream: an order no analysis writes.
           {{},
            {},
            {},
            {path("one.lf0"), path("wide.cc"), w},
            "Error: " + path("wide.cc") +
                " holds cepstra of order 4999; at most 2000 are supported.\n"},
           {{},
            {},
            {},
            {path("a.lf0"), path("a.cc"), path("no/o.wav")},
            "Error: could not create " + path("no/o.wav") + ".\n"},
           // 100 frames at a shift of 4e7 samples: 4.04e9 samples, beyond 32 bits and far
           // beyond what a 16-bit WAV file can hold.
           {{},
            {},
            {},
            {path("a.lf0"), path("a.cc"), w, "--lframe=10000000", "--fdur=4"},
            "Error: " + w +
                " would have 4040000001 samples; a WAV file holds at most "
                "2147483629.\n"},
           {nanf0,
            cc,
            {},
            {},
            "Error: " + path("x.lf0") +
                " frame 12 holds nan, which is not "
                "log-f0 (ln Hz up to ln 8000, or -1e10 for unvoiced).\n"},
           {hzf0,
            cc,
            {},
            {},
            "Error: " + path("x.lf0") +
                " frame 40 holds 120, which is not "
                "log-f0 (ln Hz up to ln 8000, or -1e10 for unvoiced).\n"},
           {f0,
            nancc,
            {},
            {},
            "Error: " + path("x.cc") +
                " frame 41 holds nan as coefficient 3; "
                "cepstra lie within +-100.\n"},
           {f0,
            loud,
            {},
            {},
            "Error: " + path("x.cc") +
                " frame 2 holds 800 as coefficient 0; "
                "cepstra lie within +-100.\n"},
           {f0,
            cc,
            inffv,
            {},
            "Error: " + path("x.fv") +
                " frame 5 holds inf, which is not a "
                "frequency from 0 to 8000 Hz.\n"},
           {f0,
            cc,
            negfv,
            {},
            "Error: " + path("x.fv") +
                " frame 6 holds -100, which is not a "
                "frequency from 0 to 8000 Hz.\n"},
       }) {
    std::vector<std::string> args = c.args;
    if (args.empty()) {
      e2e::writefloats(path("x.lf0"), c.lf0);
      e2e::writefloats(path("x.cc"), c.ccs);
      args = {path("x.lf0"), path("x.cc")};
      if (!c.fvs.empty()) {
        e2e::writefloats(path("x.fv"), c.fvs);
        args.push_back(path("x.fv"));
      }
      args.push_back(w);
    }
    const auto r = go(args);
    EXPECT_EQ(r.err, c.message);
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(std::filesystem::exists(w)) << c.message;
  }
}

TEST_F(Decoder, BatchWithAMissingSet) {
  for (int i : {1, 3}) {
    std::filesystem::copy_file(stream("lf0"), path("u" + std::to_string(i) + ".lf0"));
    std::filesystem::copy_file(stream("cc"), path("u" + std::to_string(i) + ".cc"));
  }
  const auto r = run(kDecoder, {path("u0.lf0"), path("u0.cc"), path("u0.wav"), "--indlist=1-3",
                                "--wavnorm=1", "--fs=16000"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, path("u1.wav") + "\n" + path("u2.wav") + "\n" + path("u3.wav") + "\n");
  EXPECT_EQ(r.err, "Error: could not open " + path("u2.lf0") +
                       ".\nReason: No such file or directory.\nError: 1 of the batch's files "
                       "failed.\n");
  EXPECT_EQ(e2e::readbytes(path("u1.wav")), e2e::readbytes(path("u3.wav")));
}

}  // namespace
