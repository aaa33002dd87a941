/*
 * Runs the vocoder both ways around one table of options, which supplies the ranges, the defaults
 * and the words of the messages. Analysis checks its options, puts noise on runs of equal samples,
 * then goes through pitch, voicing, pitch refinement and cepstrum in that order, each stage
 * reading what the earlier ones left in the caller's arrays. Synthesis starts from a request that
 * plansynthesis turns into options, a shift and a warping; either synthesisewaveform takes whole
 * streams and rewrites them in place, or a synthesisstream takes a frame at a time. A
 * synthesisstream needs a successful open before push, and finish after the last frame. Checks
 * come before the numeric stages, because a stage's plain failure is then read as lack of memory.
 */
#include "vocoder.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "ccanalysis.h"
#include "fvanalysis.h"
#include "harmonicanalysis.h"
#include "pitchanalysis.h"
#include "windowing.h"

namespace zub {

static_assert(LF0_UNVOICED == LOGF0_UNVOICED, "one mark of an unvoiced frame");

namespace {
// A factor on a Gaussian draw, about 4.0e-5 where full scale is 1.
constexpr double kFillLevel = 1.3 / 32768;  // 1.3 in 16-bit units
constexpr double kHtsOffset = 5.0;          // nepers added to c0
constexpr double kHtsGain = 2.0;            // factor on c1..c_ccord
// As an upper limit this lets every finite value through. Infinity itself is still turned away,
// because fitoption refuses non-finite values before it looks at the limits.
constexpr double kNone = std::numeric_limits<double>::infinity();

// The row of a member M of analysisoptions.
template <auto M>
constexpr optionmember member() {
  // The cast goes to the member's own type, so an integer member drops a fraction (80.7 becomes
  // 80) and a bool becomes true for anything but 0. The value must be in the range of that type
  // beforehand, as nothing is tested here.
  return {[](analysisoptions& o, double v) {
            o.*M = static_cast<std::remove_reference_t<decltype(o.*M)>>(v);
          },
          [](const analysisoptions& o) { return static_cast<double>(o.*M); }};
}

// The row of a synthesis factor M of synthesisrequest.
template <auto M>
constexpr factormember factor() {
  return {[](synthesisrequest& r, double v) { r.*M = v; }};
}

// The options, in the order the help lists them. Rows taken by both programs carry both
// help lines; fs means the analysis rate in zubcoder and the streams' rate in zubdecoder,
// so it has a row for each.
constexpr optionrow kOptions[] = {
    // clang-format off: a row a few lines, its fields named
    {.name = "fs", .kind = optionkind::integer, .fallback = 0, .lo = MIN_RATE, .hi = MAX_RATE,
     .zero = true,
     .rule = "be 0 (the file's own rate) or 8000 to 48000 (Hz)",
     .coder = "Analysis rate (Hz): 0 the file's own, else resampled to it\n"
         "[8000...48000]; the rows below follow it (16 kHz shown)"},
    {.name = "fs", .kind = optionkind::integer, .fallback = 16000, .lo = MIN_RATE, .hi = MAX_RATE,
     .rule = "lie between 8000 and 48000 (Hz)",
     .decoder = "Rate (Hz) the streams were analysed at and the output has\n"
         "[8000...48000]; lframe and alpha follow it (16 kHz shown)"},
    {.name = "channel", .kind = optionkind::integer, .fallback = 0, .lo = 1, .hi = kNone,
     .zero = true,
     .rule = "be 0 (mix) or a channel from 1",
     .coder = "0: mix the channels; n: channel n alone [0...]",
     .described = true},
    // An hour: far beyond any recording of a speech corpus, so that a small file that
    // decodes to days of samples (silence compresses) or a header claiming a rate of 1 Hz
    // cannot fill the memory where the whole input is held; the programs and the package
    // pass it to audioread.
    {.name = "maxdur", .kind = optionkind::real, .fallback = 3600, .lo = 1, .hi = 100000,
     .rule = "lie between 1 and 100000 (s)",
     .coder = "Longest input held whole (s) at its own rate (piped, or\n"
         "resampled from outside 8-48 kHz); longer ones are refused\n"
         "[1...100000]"},
    {.name = "lookahead", .kind = optionkind::integer,
     .fallback = analysisstream::kFileLookahead, .lo = 1, .hi = 100000,
     .rule = "be a whole number of frames from 1 to 100000",
     .coder = "Frames the pitch search may hold back in a file analysed as\n"
         "its samples come [1...100000]"},
    {.name = "lframe", .kind = optionkind::integer, .fallback = 80, .byrate = true, .lo = 1,
     .hi = kNone,
     .rule = "be at least 1 sample",
     .coder = "Frame shift (samples) [1...]; default 5 ms",
     .decoder = "Frame shift (samples) [1...]; as in the analysis (5 ms)",
     .analysis = member<&analysisoptions::lframe>(), .streamed = true},
    {.name = "fperiod", .kind = optionkind::real, .fallback = 0, .lo = 0.1, .hi = 1000,
     .zero = true,
     .rule = "be 0 (off) or a period of 0.1 to 1000 ms",
     .coder = "Frame period (ms) on a time-exact grid: frame k centred on the\n"
         "sample nearest k*MS ms at any rate [0: --lframe, whole samples]",
     .decoder = "Frame period (ms) of streams without a description, as analysed\n"
         "[0: --lframe]",
     .analysis = member<&analysisoptions::fperiod>(), .streamed = true},
    {.name = "ccord", .kind = optionkind::integer, .fallback = 39, .byrate = true, .lo = 0,
     .hi = MAX_CC_ORDER,
     .rule = "lie between 0 and 2000",
     .coder = "Order of the cepstral representation [0...2000]\n"
         "default 39 up to 16 kHz, 49 up to 32 kHz, 59 above",
     .analysis = member<&analysisoptions::ccord>(), .streamed = true},
    {.name = "ccmeth", .kind = optionkind::integer, .fallback = 1, .lo = 0, .hi = 4,
     .rule = "be one of the methods 0 to 4",
     .coder = "0: harmonics + interpolation + mcep\n1: harmonics + mel-rdc\n"
         "2: quasi-harmonics + mel-rdc\n3: complementary windows + liftering + mcep\n"
         "4: seevoc + mcep",
     .analysis = member<&analysisoptions::ccmeth>(),
     .described = true, .streamed = true},
    {.name = "f0min", .kind = optionkind::real, .fallback = 60, .lo = 20, .hi = MAX_RATE / 2,
     .rule = "satisfy 20 <= f0min < f0max <= fs/2 (Hz)",
     .coder = "Lowest detectable pitch (Hz) [20...f0max)",
     .analysis = member<&analysisoptions::f0min>(),
     .described = true, .streamed = true},
    {.name = "f0max", .kind = optionkind::real, .fallback = 500, .lo = 20, .hi = MAX_RATE / 2,
     .rule = "satisfy 20 <= f0min < f0max <= fs/2 (Hz)",
     .coder = "Highest detectable pitch (Hz) (f0min...fs/2]",
     .analysis = member<&analysisoptions::f0max>(),
     .described = true, .streamed = true},
    {.name = "f0acc", .kind = optionkind::integer, .fallback = 0, .lo = 0, .hi = 5,
     .clamphigh = true,
     .rule = "lie between 0 and 5",
     .coder = "f0 refinement iterations using qhm [0...5]",
     .analysis = member<&analysisoptions::f0acc>(),
     .described = true, .streamed = true},
    {.name = "f0meth", .kind = optionkind::integer, .fallback = 0, .lo = 0, .hi = 1,
     .rule = "be 0 (autocorrelation) or 1 (cross-correlation)",
     .coder = "Pitch tracker: 0 autocorrelation, 1 cross-correlation [0, 1]",
     .analysis = member<&analysisoptions::f0meth>(),
     .described = true, .streamed = true},
    {.name = "f0load", .kind = optionkind::integer, .fallback = 0, .lo = 0, .hi = 1,
     .rule = "be 0 or 1",
     .coder = "Load+overwrite external logf0 file [0, 1]",
     .described = true},
    {.name = "alpha", .kind = optionkind::real, .fallback = 0.42, .byrate = true, .lo = -1,
     .hi = 1, .open = true,
     .rule = "lie strictly between -1 and 1",
     .coder = "Frequency-warping constant (-1...1); synthesis must match\n"
         "default by rate: 0.32 at 8 kHz ... 0.58 at 48 kHz",
     .decoder = "Frequency-warping constant (-1...1); as in the analysis\n"
         "default by rate: 0.32 at 8 kHz ... 0.58 at 48 kHz",
     .analysis = member<&analysisoptions::alpha>(), .streamed = true},
    {.name = "htsscale", .kind = optionkind::integer, .fallback = 1, .lo = 0, .hi = 1,
     .rule = "be 0 or 1",
     .coder = "1: c0+5 and 2*c1..., as HTS-style toolkits expect [0, 1]",
     .decoder = "1: undo the analysis' HTS-style cepstral scaling [0, 1]",
     .analysis = member<&analysisoptions::htsscale>(), .streamed = true},
    {.name = "zfill", .kind = optionkind::integer, .fallback = 160, .byrate = true, .lo = 0,
     .hi = kNone,
     .rule = "be 0 (off) or a run length in samples",
     .coder = "Runs of more identical samples get faint noise [0: off];\ndefault 10 ms",
     .analysis = member<&analysisoptions::zfill>(),
     .described = true, .streamed = true},
    {.name = "fpitch", .kind = optionkind::real, .fallback = 1, .lo = 0.25, .hi = 4,
     .clamplow = true, .clamphigh = true,
     .rule = "lie between 0.25 and 4",
     .decoder = "Pitch modification factor [0.25...4]",
     .factor = factor<&synthesisrequest::fpitch>(), .streamed = true},
    {.name = "fvpitch", .kind = optionkind::real, .fallback = 1, .lo = 0, .hi = 4,
     .clamplow = true, .clamphigh = true,
     .rule = "lie between 0 and 4",
     .decoder = "Log-pitch variance modification factor [0...4]",
     .factor = factor<&synthesisrequest::fvpitch>()},
    {.name = "fdur", .kind = optionkind::real, .fallback = 1, .lo = 0.25, .hi = 4,
     .clamplow = true, .clamphigh = true,
     .rule = "lie between 0.25 and 4",
     .decoder = "Duration modification factor [0.25...4]",
     .factor = factor<&synthesisrequest::fdur>(), .streamed = true},
    {.name = "fwarp", .kind = optionkind::real, .fallback = 0, .lo = -0.99, .hi = 0.99,
     .clamplow = true, .clamphigh = true,
     .rule = "lie between -0.99 and 0.99",
     .decoder = "All-pass factor for vocal tract modification [-0.99...0.99]",
     .factor = factor<&synthesisrequest::fwarp>(), .streamed = true},
    {.name = "floud", .kind = optionkind::real, .fallback = 0, .lo = -4, .hi = 4, .clamplow = true,
     .clamphigh = true,
     .rule = "lie between -4 and 4",
     .decoder = "Factor for perceptual loudness [-4...4]",
     .factor = factor<&synthesisrequest::floud>(), .streamed = true},
    {.name = "fpfilt", .kind = optionkind::real, .fallback = 0, .lo = 0, .hi = 1, .clamplow = true,
     .clamphigh = true,
     .rule = "lie between 0 and 1",
     .decoder = "Postfiltering factor [0...1]",
     .factor = factor<&synthesisrequest::fpfilt>(), .streamed = true},
    {.name = "fdrc", .kind = optionkind::real, .fallback = 0, .lo = 0, .hi = 1, .clamplow = true,
     .clamphigh = true,
     .rule = "lie between 0 and 1",
     .decoder = "Dynamic range control factor [0...1]",
     .factor = factor<&synthesisrequest::fdrc>()},
    {.name = "wavnorm", .kind = optionkind::integer, .fallback = 0, .lo = 0, .hi = 1,
     .rule = "be 0 or 1",
     .decoder = "Adapt wav amplitude to available range [0, 1]"},
    {.name = "wavfloat", .kind = optionkind::integer, .fallback = 0, .lo = 0, .hi = 1,
     .rule = "be 0 or 1",
     .decoder = "1: write 32-bit float samples, unclipped [0, 1]"},
    {.name = "align", .kind = optionkind::integer, .fallback = 0, .lo = 0, .hi = 1,
     .rule = "be 0 or 1",
     .decoder = "1: output sample i stands for input sample i; as long as\n"
         "the input (0: a frame later, as specified) [0, 1]"},
    {.name = "describe", .kind = optionkind::integer, .fallback = 1, .lo = 0, .hi = 1,
     .rule = "be 0 or 1",
     .coder = "1: write filecc's name with .json, describing the streams [0, 1]"},
    {.name = "cctimeit", .kind = optionkind::integer, .fallback = 0, .lo = 0, .hi = kNone,
     .rule = "be 0 or a repetition count",
     .coder = "Repeat the cepstral analysis n times, print seconds [0...]"},
    {.name = "indlist", .kind = optionkind::text, .fallback = 0, .lo = 0, .hi = 0,
     .rule = "",
     .coder = "Batch over numbered names, e.g. --indlist=1-20,25(3)",
     .decoder = "Batch over numbered names, e.g. --indlist=1-20,25(3)"},
    // clang-format on
};

// The pointer is followed without a test, so name must have a row with help text for this very
// program: f0min exists for the coder alone, and asking for it as the decoder would follow a null
// pointer.
const optionrow& row(std::string_view name, programkind program) {
  return *findoption(name, program);  // the names below are the table's own
}

// value checked against its row: ok, or badoption with *which set.
bool fits(std::string_view name, programkind program, double value, std::string_view* which) {
  // value is a copy here, so a value that fitoption would clamp counts as a misfit and the
  // caller's own number stays as it was. *which is written on a misfit alone and refers to the
  // caller's characters, which have to outlive it.
  if (fitoption(row(name, program), value) == optionfit::ok) return true;
  if (which) *which = name;
  return false;
}

}  // namespace

static_assert(MIN_RATE == 8000.0 && MAX_RATE == 48000.0, "statusreason words the rates");

const char* statusreason(zubstatus s) {
  // There is no default case, so that a compiler can warn when a new status has no words; a number
  // outside the enumeration falls through to the last return.
  switch (s) {
    case zubstatus::ok:
      return "no error";
    case zubstatus::badrate:
      return "the sampling rate lies outside 8000 to 48000 Hz";
    case zubstatus::badoption:
      return "an option lies outside its range";
    case zubstatus::badpitchrange:
      return "the pitch range f0min..f0max holds no pitch period of whole samples at this rate";
    case zubstatus::tooshort:
      return "the signal is too short for the frames asked for";
    case zubstatus::badstream:
      return "a stream holds values no analysis writes, or lengths that do not match";
    case zubstatus::toolong:
      return "the output would exceed 32-bit sizes, or the buffer given for it is too short";
    case zubstatus::outofmemory:
      return "not enough memory";
    case zubstatus::cancelled:
      return "cancelled";
    case zubstatus::badsamples:
      return "a sample is not a finite number within 60 dB of full scale";
  }
  return "unknown status";
}

std::span<const optionrow> optiontable() {
  return kOptions;
}

const optionrow* findoption(std::string_view name, programkind program) {
  // A row belongs to a program when its help text for that program is not empty. This is what
  // tells the two fs rows apart: the coder gets the one that admits 0, the decoder the one that
  // falls back to 16000.
  for (const optionrow& r : kOptions)
    if (r.name == name && !(program == programkind::coder ? r.coder : r.decoder).empty()) return &r;
  return nullptr;
}

std::string warningwords(const zubwarning& w, std::string_view prefix) {
  // snprintf cuts whatever does not fit, so a long prefix shortens the message and cannot overrun
  // the array.
  char text[256];
  // A string_view need not end in a zero byte, so the prefix is printed with an explicit length,
  // which printf takes as an int.
  const int p = static_cast<int>(prefix.size());
  // The two kinds of warning fill different members: a clamped value uses the limits, a cut shift
  // uses exact and shift. With --lframe=80 and fdur=1.01 the second text reports a shift of 80.8
  // samples cut to 80 and an applied factor of 1.
  if (w.code == warningcode::clamped)
    std::snprintf(text, sizeof text, "%.*s%s=%g is outside %g...%g; %g is used", p, prefix.data(),
                  w.name, w.given, w.lo, w.hi, w.used);
  else
    std::snprintf(text, sizeof text,
                  "%.*sfdur=%g gives a frame shift of %g samples, cut to %g; the duration factor "
                  "applied is %g",
                  p, prefix.data(), w.given, w.exact, w.shift, w.used);
  return text;
}

std::string diagnosiswords(const zubdiagnosis& d, std::string_view prefix) {
  const int p = static_cast<int>(prefix.size());
  char text[320];
  // The most specific words come first: a named option, then a named stream, and for everything
  // else the plain reason of the status. A cause without its option or stream name therefore ends
  // at the plain reason.
  if (d.cause == zubstatus::badoption && !d.option.empty()) {
    const optionrow* r = nullptr;
    // The diagnosis does not say which program it came from, so rows are matched by name alone and
    // the last one with that name wins.
    for (const optionrow& candidate : kOptions)
      if (candidate.name == d.option) r = &candidate;
    const int o = static_cast<int>(d.option.size());
    // fitoption may overwrite its argument with a limit, so it gets a copy and the message still
    // shows the number that was given.
    double value = d.value;
    // The row's rule is quoted when the value really breaks it, and a value that would be clamped
    // counts as breaking it: f0acc=7 is told to lie between 0 and 5. A value inside its row was
    // refused for another reason, which the later branches word.
    if (r && !r->rule.empty() && fitoption(*r, value) != optionfit::ok)
      std::snprintf(text, sizeof text, "%.*s%.*s=%g cannot be used: %.*s%.*s must %.*s", p,
                    prefix.data(), o, d.option.data(), d.value, p, prefix.data(), o,
                    d.option.data(), static_cast<int>(r->rule.size()), r->rule.data());
    else if (d.option == "fperiod")
      std::snprintf(text, sizeof text, "%.*sfperiod=%g puts frames less than a sample apart at "
                    "this rate", p, prefix.data(), d.value);
    else
      std::snprintf(text, sizeof text, "%.*s%.*s=%g cannot be used", p, prefix.data(), o,
                    d.option.data(), d.value);
    return text;
  }
  if (d.cause == zubstatus::badstream && !d.stream.empty()) {
    // Only cc has several values per frame, so it alone also reports the coefficient.
    if (d.stream == "cc")
      std::snprintf(text, sizeof text, "cc frame %u holds %g as coefficient %u: %s", d.frame,
                    d.value, d.coefficient, statusreason(d.cause));
    else
      std::snprintf(text, sizeof text, "%.*s frame %u holds %g: %s",
                    static_cast<int>(d.stream.size()), d.stream.data(), d.frame, d.value,
                    statusreason(d.cause));
    return text;
  }
  return statusreason(d.cause);
}

namespace {

// The member of the row called name that field names (analysis or factor) set to value
// in target; false where no such row has one.
template <typename Field, typename Target>
bool setbyrow(Field optionrow::*field, Target& target, std::string_view name, double value) {
  // Rows whose chosen field has no setter are passed over, so a name such as channel or maxdur
  // gives false and its value has to be kept by the caller.
  for (const optionrow& r : kOptions)
    if (r.name == name && (r.*field).set) {
      (r.*field).set(target, value);
      return true;
    }
  return false;
}

}  // namespace

bool setanalysisoption(analysisoptions& o, std::string_view name, double value) {
  // The value is stored unchecked; the ranges are tested by checkanalysis, which sees the number
  // after its conversion to the member's type.
  return setbyrow(&optionrow::analysis, o, name, value);
}

bool setsynthesisfactor(synthesisrequest& r, std::string_view name, double value) {
  // No limits are applied here either: plansynthesis clamps the factors and writes the warnings
  // for them.
  return setbyrow(&optionrow::factor, r, name, value);
}

bool pitchrangefits(double fs, double f0min, double f0max) {
  // Equal limits are refused, and f0max may reach fs/2 exactly: at 8000 Hz a range of 60 to 4000
  // passes and 60 to 4001 does not. A NaN in any argument makes a comparison false and so fails.
  return f0min >= row("f0min", programkind::coder).lo && f0min < f0max && f0max <= fs / 2;
}

// Returns how value stands to the row and, when clamped, moves it onto the nearer limit. For
// example fpitch=5 becomes 4 and is clamped, f0acc=7 becomes 5, but f0acc=-1 is refused because
// that row clamps at its upper end alone.
optionfit fitoption(const optionrow& r, double& value) {
  if (r.kind == optionkind::text) return optionfit::ok;
  // This comes before the limits so that an infinite or NaN value is refused even in rows that
  // clamp both ends, instead of turning into a plausible factor.
  if (!std::isfinite(value)) return optionfit::refused;
  // Some rows use 0 as a switch although it lies outside their range, such as fperiod, whose
  // smallest real period is 0.1 ms.
  if (r.zero && value == 0.0) return optionfit::ok;
  // An open row excludes its limits, so alpha=1 is refused, while a closed one admits them.
  const bool low = r.open ? !(value > r.lo) : !(value >= r.lo);
  const bool high = r.open ? !(value < r.hi) : !(value <= r.hi);
  if (low) {
    if (!r.clamplow) return optionfit::refused;
    value = r.lo;
    return optionfit::clamped;
  }
  if (high) {
    if (!r.clamphigh) return optionfit::refused;
    value = r.hi;
    return optionfit::clamped;
  }
  return optionfit::ok;
}

analysisoptions analysisdefaults(double fs) {
  analysisoptions o;
  o.ccmeth = static_cast<uint8_t>(row("ccmeth", programkind::coder).fallback);
  o.f0min = row("f0min", programkind::coder).fallback;
  o.f0max = row("f0max", programkind::coder).fallback;
  o.f0acc = static_cast<uint32_t>(row("f0acc", programkind::coder).fallback);
  o.f0meth = static_cast<uint8_t>(row("f0meth", programkind::coder).fallback);
  o.htsscale = row("htsscale", programkind::coder).fallback != 0;
  // At this one rate the values are read from the table instead of computed, so alpha does not
  // depend on what warpingforrate returns. The comparison is exact on purpose: any other rate
  // takes the formulas below.
  if (fs == 16000.0) {  // the specified values, exactly
    o.lframe = static_cast<uint32_t>(row("lframe", programkind::coder).fallback);
    o.ccord = static_cast<uint32_t>(row("ccord", programkind::coder).fallback);
    o.zfill = static_cast<uint32_t>(row("zfill", programkind::coder).fallback);
    o.alpha = row("alpha", programkind::coder).fallback;
    return o;
  }
  // 5 ms rounded to whole samples: 240 at 48000 Hz and 110 at 22050 Hz, where the exact product is
  // 110.25. A shift of 0 would fail its row, hence the lower limit of 1.
  o.lframe = static_cast<uint32_t>(std::max(1.0, std::round(0.005 * fs)));
  // The limit of 1 matters here because a zfill of 0 means that the filling is off.
  o.zfill = static_cast<uint32_t>(std::max(1.0, std::round(0.010 * fs)));
  o.alpha = warpingforrate(fs);
  o.ccord = fs <= 16000.0 ? 39 : fs <= 32000.0 ? 49 : 59;
  return o;
}

synthesisrequest synthesisdefaults(double fs) {
  // Shift and warping come from the analysis defaults, so that streams written and read without
  // options at the same rate agree on both.
  const analysisoptions a = analysisdefaults(fs);
  synthesisrequest r;
  r.lframe = a.lframe;
  r.alpha = a.alpha;
  r.fpitch = row("fpitch", programkind::decoder).fallback;
  r.fvpitch = row("fvpitch", programkind::decoder).fallback;
  r.fdur = row("fdur", programkind::decoder).fallback;
  r.fwarp = row("fwarp", programkind::decoder).fallback;
  r.floud = row("floud", programkind::decoder).fallback;
  r.fpfilt = row("fpfilt", programkind::decoder).fallback;
  r.fdrc = row("fdrc", programkind::decoder).fallback;
  r.htsscale = row("htsscale", programkind::decoder).fallback != 0;
  return r;
}

// Tests the rate first, as the later tests on the frame grid and the pitch range depend on it, and
// stops at the first failure. *why is filled on a refusal if the pointer is given, and is left
// untouched on ok.
zubstatus checkanalysis(const analysisoptions& o, double fs, zubdiagnosis* why) {
  const auto refuse = [why](zubstatus cause, std::string_view option, double value) {
    if (why) *why = {.cause = cause, .option = option, .value = value};
    return cause;
  };
  if (!rateusable(fs)) return refuse(zubstatus::badrate, {}, fs);
  std::string_view which;
  // The chain stops at the first misfit, so which names that option and later ones go unexamined.
  const bool ok = fits("lframe", programkind::coder, o.lframe, &which) &&
                  fits("ccord", programkind::coder, o.ccord, &which) &&
                  fits("ccmeth", programkind::coder, o.ccmeth, &which) &&
                  fits("f0meth", programkind::coder, o.f0meth, &which) &&
                  fits("alpha", programkind::coder, o.alpha, &which) &&
                  fits("zfill", programkind::coder, o.zfill, &which) &&
                  fits("fperiod", programkind::coder, o.fperiod, &which);
  // The offending number is fetched through the row's getter, which works because each name in the
  // chain above has an analysis member in its row.
  if (!ok) return refuse(zubstatus::badoption, which, row(which, programkind::coder).analysis.get(o));
  // A period can satisfy its row and still be too short for the rate: 0.1 ms is 0.8 samples at
  // 8000 Hz and is refused, but 1.6 samples at 16000 Hz and passes.
  if (o.fperiod > 0.0 && !(frameperiod(o, fs) >= 1.0))  // at least a sample a frame
    return refuse(zubstatus::badoption, "fperiod", o.fperiod);
  if (o.f0acc > row("f0acc", programkind::coder).hi)
    return refuse(zubstatus::badoption, "f0acc", o.f0acc);
  // The first test is on the limits themselves, the second on whether the chosen tracker can use
  // them at this rate. The refusal names no option, since two options and the rate decide it
  // together.
  if (!pitchrangefits(fs, o.f0min, o.f0max) ||
      !pitchrangeusable(o.f0meth, fs, o.f0min, o.f0max))
    return refuse(zubstatus::badpitchrange, {}, 0);
  return zubstatus::ok;
}

double frameperiod(const analysisoptions& o, double fs) {
  // A period in ms takes precedence over lframe. At 22050 Hz, fperiod=5 gives 110.25 samples even
  // if lframe says 110.
  return o.fperiod > 0.0 ? gridperiod(o.fperiod, fs) : static_cast<double>(o.lframe);
}

double gridperiod(double fperiod, double fs) {
  // The fraction is kept because rounding each shift would add up: 110 in place of 110.25 samples
  // puts frame 1000 a full 250 samples too early.
  return fperiod * fs / 1000.0;
}

uint32_t gridlframe(double period) {
  // The nearest whole shift for a fractional period, at least one sample: 110.25 gives 110 and 0.3
  // gives 1.
  return static_cast<uint32_t>(std::max(1.0, std::round(period)));
}

uint32_t framecount(uint32_t n, double lframe) {
  const int frames = getnumanalysisframes(n, lframe, 0);
  // A negative count from the helper is turned into no frames, since the cast alone would make it
  // a huge unsigned number.
  return frames < 0 ? 0 : static_cast<uint32_t>(frames);
}

uint32_t outputlength(double shift, uint32_t nframes) {
  // The callers here read 0 as a length that cannot be used and report it as toolong.
  return getwaveformlength(shift, nframes);
}

uint64_t outputlength64(double shift, uint32_t nframes) {
  // The output ends one sample past the centre of the frame after the last: 3 frames at a shift of
  // 80 give 4 * 80 + 1 = 321. The 1ull widens the sum first, so that the largest 32-bit nframes
  // does not wrap to 0.
  return shift > 0.0 ? framecentre(0, nframes + 1ull, shift) + 1 : 0;
}

// Finds the part of the synthesised output that stands for the input samples: it starts one shift
// in and is the input length scaled by shift / lframe. With lframe 80, shift 92, 100 frames and
// 7950 samples, it starts at 92 and lasts 7950 * 92 / 80 = 9142.5, rounded to 9143.
outputspan alignedspan(double lframe, double shift, uint32_t nframes, uint32_t samples) {
  // The negated comparisons also catch NaN, which gives an empty span like a zero shift does and
  // keeps the division below away from a zero lframe.
  if (!(lframe > 0.0) || !(shift > 0.0)) return {};
  // Frames cover at most the samples before frame nframes' centre: a larger count (a
  // description of other streams) is cut there, so that the span never leaves the output.
  const uint64_t cover = framecentre(0, nframes, lframe);
  // A count of 0 means that the input length is not known; the span then covers all that the
  // frames cover.
  const uint64_t n = samples == 0 || samples > cover ? cover : samples;
  const uint64_t first = framecentre(0, 1, shift), most = framecentre(0, nframes, shift);
  uint64_t length;
  // Whole shifts are scaled in 64-bit integers, rounding halves up without floating-point error; a
  // fractional grid has to go through doubles.
  if (lframe == std::floor(lframe) && shift == std::floor(shift)) {
    const auto l = static_cast<uint64_t>(lframe), s = static_cast<uint64_t>(shift);
    length = (n * s + l / 2) / l;
  } else {
    length = static_cast<uint64_t>(static_cast<double>(n) * shift / lframe + 0.5);
  }
  // The length is held to nframes shifts, because the start already uses up one shift of the
  // output.
  return {static_cast<uint32_t>(first), static_cast<uint32_t>(std::min(length, most))};
}

namespace {

// The frames at 0, lframe, ... (lframe whole or fractional) lie within the signal.
bool coversframes(uint32_t n, double lframe, uint32_t nframes) {
  // The last frame's centre has to fall on a sample: 3 frames at 80 need at least 161 samples.
  // nframes is compared with 0 first, since nframes - 1 would wrap around.
  return n != 0 && nframes != 0 && lframe > 0.0 && framecentre(0, nframes - 1, lframe) < n;
}

// The first value of the streams (in turn lf0, cc, fv, the analysed track; fv and analysed
// may be null) that no analysis writes, or cause ok.
zubdiagnosis findbadstreams(const double* lf0, const double* cc, const double* fv,
                            const double* analysed, uint32_t nframes, uint32_t ccord, double fs) {
  // The product is formed in 32 bits, so the caller must have made sure beforehand that all
  // coefficients can be counted in that width.
  const uint32_t cols = ccord + 1, ncc = nframes * cols;
  zubdiagnosis d;
  // Each finder returns its count when nothing is wrong, so any other result is the index of the
  // first bad value. For cc the index runs over all frames in a row: with 40 columns, index 85 is
  // frame 2, coefficient 5.
  if (const uint32_t i = findbadlf0(lf0, nframes, fs); i != nframes)
    d = {.cause = zubstatus::badstream, .stream = "lf0", .frame = i, .value = lf0[i]};
  else if (const uint32_t k = findbadcc(cc, ncc); k != ncc)
    d = {.cause = zubstatus::badstream, .stream = "cc", .frame = k / cols, .coefficient = k % cols,
         .value = cc[k]};
  else if (const uint32_t j = fv ? findbadfv(fv, nframes, fs) : nframes; j != nframes)
    d = {.cause = zubstatus::badstream, .stream = "fv", .frame = j, .value = fv[j]};
  else if (const uint32_t a = analysed ? findbadlf0(analysed, nframes, fs) : nframes; a != nframes)
    d = {.cause = zubstatus::badstream, .stream = "analysedlf0", .frame = a, .value = analysed[a]};
  return d;
}

// A stage's -1 after the checks above: only its workspace can have failed.
zubstatus stagestatus(int code) {
  // Cancellation has its own code and must be picked out first, otherwise it would pass for a lack
  // of memory.
  if (code == kCancelled) return zubstatus::cancelled;
  return code == 0 ? zubstatus::ok : zubstatus::outofmemory;
}

}  // namespace

// Writes one pitch value per frame into f0. It repeats checks that analysewaveform has already
// made, because it can also be called by itself and stagestatus relies on them.
zubstatus trackpitch(uint8_t f0meth, const double* x, uint32_t n, double fs, double lframe,
                     uint32_t nframes, double f0min, double f0max, double* f0,
                     const cancelflag* cancel) {
  if (!rateusable(fs)) return zubstatus::badrate;
  // Written as a negation so that a NaN shift is refused as well.
  if (!(lframe >= 1.0) || f0meth > 1) return zubstatus::badoption;
  if (!coversframes(n, lframe, nframes)) return zubstatus::tooshort;
  if (!pitchrangefits(fs, f0min, f0max) ||
      !pitchrangeusable(f0meth, fs, f0min, f0max))
    return zubstatus::badpitchrange;
  return stagestatus(
      getpitchwith(f0meth, x, n, fs, lframe, 0, nframes, f0min, f0max, f0, cancel));
}

// Improves the track in f0 in place. pitchrangeusable is not asked here, as that test concerns the
// tracker's search; fv may be null, since analysewaveform passes on whatever it was given.
zubstatus refinetrackedpitch(uint8_t f0meth, const double* x, uint32_t n, double fs,
                             double lframe, uint32_t nframes, double f0min, double f0max,
                             uint32_t iterations, double* f0, const double* fv,
                             const cancelflag* cancel) {
  if (!rateusable(fs)) return zubstatus::badrate;
  if (!(lframe >= 1.0) || f0meth > 1) return zubstatus::badoption;
  if (!coversframes(n, lframe, nframes)) return zubstatus::tooshort;
  if (!pitchrangefits(fs, f0min, f0max))
    return zubstatus::badpitchrange;
  // The refinement goes with the tracker that made the track: the cross-correlation tracker (1)
  // gets the precise mode, autocorrelation (0) the classic one.
  return stagestatus(refinepitch(x, n, fs, lframe, 0, nframes, f0min, f0max, iterations, f0, fv,
                                 f0meth == 1 ? refinemode::precise : refinemode::classic,
                                 cancel));
}

// Reads the pitch track and leaves it unchanged. No pitch range is needed, because no search is
// made over one.
zubstatus voicingstage(const double* x, uint32_t n, double fs, double lframe, uint32_t nframes,
                       const double* f0, double* fv, const cancelflag* cancel) {
  if (!rateusable(fs)) return zubstatus::badrate;
  if (!(lframe >= 1.0)) return zubstatus::badoption;
  if (!coversframes(n, lframe, nframes)) return zubstatus::tooshort;
  return stagestatus(getfvoicing(x, n, fs, lframe, 0, nframes, f0, fv, cancel));
}

// Writes ccord + 1 coefficients per frame, without the HTS-style scaling: that step is applied
// separately by analysewaveform, so a caller of this stage gets the plain cepstrum.
zubstatus cepstrumstage(const double* x, uint32_t n, double fs, double lframe, uint32_t nframes,
                        const double* f0, uint32_t ccord, uint8_t ccmeth, double alpha,
                        double* cc, const cancelflag* cancel) {
  if (!rateusable(fs)) return zubstatus::badrate;
  std::string_view which;
  if (!(lframe >= 1.0) || !fits("ccord", programkind::coder, ccord, &which) ||
      !fits("ccmeth", programkind::coder, ccmeth, &which) || !fits("alpha", programkind::coder, alpha, &which))
    return zubstatus::badoption;
  if (!coversframes(n, lframe, nframes)) return zubstatus::tooshort;
  return stagestatus(
      waveform2cc(x, n, fs, lframe, 0, nframes, f0, ccord, cc, alpha, ccmeth, cancel));
}

zubstatus envelopeofcc(double* cc, uint32_t ccord, uint32_t nframes, double fs, double alpha,
                       uint32_t nfft, bool htsscale, double* env) {
  std::string_view which;
  // nfft must be a power of two of at least 4. Such a number has a single bit set, so 512 & 511 is
  // 0, while 500 & 499 is 496 and is refused.
  if (!fits("alpha", programkind::coder, alpha, &which) || nfft < 4 || (nfft & (nfft - 1)) != 0)
    return zubstatus::badoption;
  // The scaling is undone in the caller's own array, so cc is unscaled after the call and must not
  // be passed again with htsscale set.
  if (htsscale) invhtsadapteradhoc(cc, ccord, nframes);
  return stagestatus(cc2logenvelope(cc, ccord, nframes, fs, alpha, nfft, env));
}

zubstatus ccofenvelope(const double* env, uint32_t nframes, uint32_t nfft, double alpha,
                       uint32_t ccord, bool htsscale, double* cc) {
  std::string_view which;
  if (!fits("alpha", programkind::coder, alpha, &which) || !fits("ccord", programkind::coder, ccord, &which) || nfft < 4 ||
      (nfft & (nfft - 1)) != 0)
    return zubstatus::badoption;
  const zubstatus s = stagestatus(logenvelope2cc(env, nframes, nfft, alpha, ccord, cc));
  // Scaling waits for success, so a failed conversion does not get its partial output altered.
  if (s == zubstatus::ok && htsscale) htsadapteradhoc(cc, ccord, nframes);
  return s;
}

// Runs the whole analysis on x, which is itself changed when runs are filled. On a failure or
// cancellation the output arrays may hold the results of the stages already done, so they are to
// be used on ok alone.
zubstatus analysewaveform(double* x, uint32_t n, double fs, const analysisoptions& o,
                          uint32_t nframes, double* f0, bool f0given, double* fv, double* cc,
                          randstate& fillrng, bool* filled, const cancelflag* cancel,
                          zubdiagnosis* why) {
  if (const zubstatus s = checkanalysis(o, fs, why); s != zubstatus::ok) return s;
  const double period = frameperiod(o, fs);
  if (!coversframes(n, period, nframes)) return zubstatus::tooshort;
  // Done before the first stage so that pitch, voicing and cepstrum all see the same samples.
  const int any = o.zfill != 0 ? fillzeros(x, n, o.zfill, fillrng) : 0;
  if (filled) *filled = any == 1;
  // With f0given the caller's track in f0 takes the place of the tracker's. It is still refined
  // below when f0acc is not 0.
  if (!f0given)
    if (const zubstatus s =
            trackpitch(o.f0meth, x, n, fs, period, nframes, o.f0min, o.f0max, f0, cancel);
        s != zubstatus::ok)
      return s;
  // The voicing follows the unrefined f0, as the refinement may still fail on a frame.
  if (fv)
    if (const zubstatus s = stagestatus(getfvoicing(x, n, fs, period, 0, nframes, f0, fv, cancel));
        s != zubstatus::ok)
      return s;
  // A refinement whose workspace cannot be made fails the analysis rather than leaving the
  // track unrefined without a word.
  if (o.f0acc != 0)
    if (const zubstatus s = refinetrackedpitch(o.f0meth, x, n, fs, period, nframes, o.f0min,
                                               o.f0max, o.f0acc, f0, fv, cancel);
        s != zubstatus::ok)
      return s;
  // Comes after the refinement, so the cepstrum is measured at the final pitch values.
  if (const zubstatus s = stagestatus(
          waveform2cc(x, n, fs, period, 0, nframes, f0, o.ccord, cc, o.alpha, o.ccmeth, cancel));
      s != zubstatus::ok)
    return s;
  // Last, as the scaled coefficients are meant for the output and no stage above reads them.
  if (o.htsscale) htsadapteradhoc(cc, o.ccord, nframes);
  return zubstatus::ok;
}

// Checks the streams, applies the factors and writes the samples to out. lf0 and cc serve as
// working space: afterwards lf0 no longer holds logarithms and cc may be unscaled and filtered, so
// a second synthesis needs fresh copies. *why is filled for a bad stream alone.
zubstatus synthesisewaveform(double* lf0, double* cc, const double* fv, uint32_t nframes,
                             uint32_t ccord, double fs, double shift, double alpha,
                             const synthesisoptions& o, double* out, uint32_t nout,
                             const cancelflag* cancel, zubdiagnosis* why) {
  if (!rateusable(fs)) return zubstatus::badrate;
  std::string_view which;
  if (!(shift >= 1.0) || !fits("alpha", programkind::decoder, alpha, &which) || !fits("alpha", programkind::decoder, o.ccalpha, &which) ||
      ccord > MAX_CC_ORDER)
    return zubstatus::badoption;
  // A buffer larger than needed is accepted; a length of 0 or a shorter buffer is refused before
  // anything is read from the streams.
  const uint32_t needed = outputlength(shift, nframes);
  if (needed == 0 || nout < needed) return zubstatus::toolong;
  // Values no analysis writes would synthesise as noise, silence or overflow.
  const uint64_t ncc = static_cast<uint64_t>(nframes) * (ccord + 1);
  if (nframes == 0 || ncc > std::numeric_limits<uint32_t>::max()) return zubstatus::badstream;
  if (const zubdiagnosis bad = findbadstreams(lf0, cc, fv, o.analysedlf0, nframes, ccord, fs);
      bad.cause != zubstatus::ok) {
    if (why) *why = bad;
    // Up to this point nothing has been written to lf0 or cc, so a refused call leaves both as
    // they were.
    return bad.cause;
  }
  // Goes before the filters and the synthesis, which expect the cepstrum without the scaling.
  if (o.htsscale) invhtsadapteradhoc(cc, ccord, nframes);
  // A changed pitch keeps the analysed track, so that the level follows the envelope: the
  // one given with an edited contour, else the streams' own before the factors.
  const bool edited = o.analysedlf0 != nullptr && !std::equal(lf0, lf0 + nframes, o.analysedlf0);
  std::vector<double> analysed;
  if (o.fpitch != 1.0 || o.fvpitch != 1.0 || edited) {
    try {
      const double* source = edited ? o.analysedlf0 : lf0;
      // The copy is taken before the factors are applied, because they overwrite lf0.
      analysed.assign(source, source + nframes);
    } catch (const std::bad_alloc&) {
      return zubstatus::outofmemory;
    }
    logf02f0(nframes, analysed.data());
  }
  // On a logarithmic track a factor is an added constant: doubling the pitch adds log(2), about
  // 0.693.
  if (o.fpitch != 1.0) shiftlogpitch(nframes, lf0, std::log(o.fpitch));
  if (o.fvpitch != 1.0) scalelogpitchrange(nframes, lf0, o.fvpitch);
  if (o.fdrc != 0.0 || o.fpfilt != 0.0 || o.floud != 0.0) {
    // At 16 kHz and 0.42 these are the stored tables; elsewhere carried over to fs, alpha.
    ccfiltertables tables;
    // The tables follow ccalpha, the warping that cc was analysed with, and not alpha, which may
    // already include a vocal tract change.
    if (!ccfiltertablesfor(fs, o.ccalpha, tables)) return zubstatus::outofmemory;
    // Fixed order: each filter reads what the one before wrote.
    if (o.fdrc != 0.0 && applycdrc(cc, ccord, nframes, o.fdrc, tables) != 0)
      return zubstatus::outofmemory;
    if (o.fpfilt != 0.0) applycpostfilt(cc, ccord, nframes, o.fpfilt, nullptr, tables);
    if (o.floud != 0.0) applycloudfilt(cc, ccord, nframes, o.floud, tables);
  }
  logf02f0(nframes, lf0);
  levelreference keep;
  // Points into the local copy, which lives until the synthesis below has returned.
  keep.f0 = analysed.empty() ? nullptr : analysed.data();
  keep.alpha = o.ccalpha;
  // With pitch and warping both as analysed there is nothing to compensate, so the synthesis is
  // given no reference.
  const bool changed = keep.f0 != nullptr || o.ccalpha != alpha;
  return stagestatus(cc2waveform(out, nout, fs, shift, nframes, lf0, fv, ccord, cc, alpha, cancel,
                                 changed ? &keep : nullptr));
}

// What an open stream carries from one push to the next. It is built complete by open and replaced
// as a whole, so no value of an earlier stream can leak into the next one.
struct synthesisstream::state {
  double fs = 0, shift = 0;
  uint32_t ccord = 0, frames = 0;
  synthesisoptions options;
  ccfiltertables tables;
  ccsynthesisstream stream;
  // One row of coefficients to unscale and filter, since the row given to push is const. It gets
  // its size in open and is reused for each frame.
  std::vector<double> frame;
  bool open = false;
};

synthesisstream::synthesisstream() = default;
// Defined here, where state is a complete type, as destroying it requires.
synthesisstream::~synthesisstream() = default;

uint32_t synthesisstream::frames() const {
  return s_ ? s_->frames : 0;
}

zubstatus synthesisstream::open(double fs, uint32_t ccord, double shift, double alpha,
                                const synthesisoptions& o) {
  // The old stream goes first, so a failed open leaves no stream at all and a later push is
  // refused.
  s_.reset();
  if (!rateusable(fs)) return zubstatus::badrate;
  std::string_view which;
  // fvpitch and fdrc must be neutral, in line with their rows, which are not marked as streamed.
  // The factors that are accepted can be applied to a frame without its neighbours.
  if (!(shift >= 1.0) || !fits("alpha", programkind::decoder, alpha, &which) ||
      !fits("alpha", programkind::decoder, o.ccalpha, &which) || ccord > MAX_CC_ORDER || o.fvpitch != 1.0 ||
      o.fdrc != 0.0)
    return zubstatus::badoption;
  try {
    auto s = std::make_unique<state>();
    s->fs = fs;
    s->shift = shift;
    s->ccord = ccord;
    s->options = o;
    // The analysed pitch arrives with each push, so no pointer to a caller's array is kept beyond
    // this call.
    s->options.analysedlf0 = nullptr;
    s->frame.assign(static_cast<size_t>(ccord) + 1, 0.0);
    if ((o.fpfilt != 0.0 || o.floud != 0.0) && !ccfiltertablesfor(fs, o.ccalpha, s->tables))
      return zubstatus::outofmemory;
    // The level reference is always there: on a frame whose f0 is its analysed one, at the
    // analysed warping, it changes nothing, as the batch synthesis without it.
    levelreference keep;
    keep.alpha = o.ccalpha;
    if (!s->stream.open(fs, shift, ccord, alpha, &keep)) return zubstatus::outofmemory;
    s->open = true;
    // The new state is handed over after every step has succeeded; an early return or an exception
    // discards it.
    s_ = std::move(s);
  } catch (const std::bad_alloc&) {
    return zubstatus::outofmemory;
  }
  return zubstatus::ok;
}

// Takes one frame and hands the samples it yields to the caller through out. analysedlf0 may be
// null; otherwise it is the pitch the envelope was analysed at, given along with an edited lf0.
zubstatus synthesisstream::push(double lf0, const double* cc, double fv,
                                const double* analysedlf0, std::vector<double>& out) {
  if (!s_ || !s_->open) return zubstatus::badoption;
  state& s = *s_;
  const uint32_t cols = s.ccord + 1;
  // Here a result equal to the count means that nothing bad was found. A frame refused here has
  // changed nothing, so the stream can go on with another one.
  if (findbadlf0(&lf0, 1, s.fs) != 1 || findbadcc(cc, cols) != cols ||
      findbadfv(&fv, 1, s.fs) != 1 || (analysedlf0 && findbadlf0(analysedlf0, 1, s.fs) != 1))
    return zubstatus::badstream;
  // Asks for the length with this frame included, so the stream stops before the total leaves the
  // 32-bit sizes.
  if (outputlength(s.shift, s.frames + 1) == 0) return zubstatus::toolong;
  const synthesisoptions& o = s.options;
  // The steps of synthesisewaveform, on this frame alone: each of them reads only its frame.
  std::copy(cc, cc + cols, s.frame.begin());
  if (o.htsscale) invhtsadapteradhoc(s.frame.data(), s.ccord, 1);
  double reference = 0.0;
  const bool referenced = analysedlf0 != nullptr || o.fpitch != 1.0;
  if (referenced) {
    // Without an analysed pitch the frame's own one serves, taken before the shift below;
    // otherwise the level would be compared with the pitch it already has.
    reference = analysedlf0 ? *analysedlf0 : lf0;
    logf02f0(1, &reference);
  }
  double f = lf0;
  if (o.fpitch != 1.0) shiftlogpitch(1, &f, std::log(o.fpitch));
  if (o.fpfilt != 0.0) applycpostfilt(s.frame.data(), s.ccord, 1, o.fpfilt, nullptr, s.tables);
  if (o.floud != 0.0) applycloudfilt(s.frame.data(), s.ccord, 1, o.floud, s.tables);
  logf02f0(1, &f);
  try {
    if (!s.stream.push(f, fv, s.frame.data(), referenced ? &reference : nullptr, out))
      return zubstatus::outofmemory;
  } catch (const std::bad_alloc&) {
    return zubstatus::outofmemory;
  }
  // Counted after success, so frames() tells how many frames have gone through.
  ++s.frames;
  return zubstatus::ok;
}

void synthesisstream::finish(std::vector<double>& out) {
  // A stream that is not open, or that has had no frame, adds nothing.
  if (s_ && s_->open && s_->frames > 0) s_->stream.finish(out);
}

// Returns a function that gives the samples first to first + length - 1 of the whole output in
// blocks, pushing frames as it needs them. It holds this stream and a reference to status, so both
// have to outlive it. A false return is the end when status is ok, and a failure otherwise.
std::function<bool(std::vector<double>&)> synthesisstream::pull(uint32_t nframes, uint64_t first,
                                                                uint64_t length,
                                                                framesource frame,
                                                                zubstatus& status) {
  struct progress {
    uint32_t frame = 0;
    uint64_t produced = 0;  // samples of the whole output given so far
    bool finished = false;
    std::vector<double> samples;
  };
  status = zubstatus::ok;
  // Progress sits behind a shared pointer because a std::function can be copied: the copies then
  // continue one run instead of each starting from frame 0.
  return [this, nframes, first, last = first + length, frame = std::move(frame), &status,
          p = std::make_shared<progress>()](std::vector<double>& out) {
    out.clear();
    // One frame may yield nothing inside the span, so the loop goes on until a block has samples.
    // Blocks beyond the span are made and dropped, which means that the source is read to its last
    // frame.
    while (out.empty() && status == zubstatus::ok) {
      p->samples.clear();
      if (p->frame < nframes) {
        double lf0 = 0, fv = 0;
        const double* cc = nullptr;
        // A source that stops early ends the output at once: finish is not called and status stays
        // ok.
        if (!frame(p->frame, lf0, cc, fv)) return false;
        status = push(lf0, cc, fv, nullptr, p->samples);
        ++p->frame;
      } else if (!p->finished) {
        finish(p->samples);
        p->finished = true;
      } else {
        return false;
      }
      // Cuts the block to the span. If 80 samples were given so far and the block has 80 more, a
      // span starting at 92 keeps the block's samples 12 to 79.
      const uint64_t from = std::max(p->produced, first);
      const uint64_t to = std::min(p->produced + p->samples.size(), last);
      if (from < to)
        out.assign(p->samples.begin() + static_cast<ptrdiff_t>(from - p->produced),
                   p->samples.begin() + static_cast<ptrdiff_t>(to - p->produced));
      p->produced += p->samples.size();
    }
    return status == zubstatus::ok;
  };
}

// Turns a request into what the synthesis takes. Factors out of range are pulled to their limits
// with a warning, whereas a bad lframe or alpha, or a shift below one sample, makes the plan
// unusable through its status.
synthesisplan plansynthesis(const synthesisrequest& r) {
  synthesisplan plan;
  // Each factor that differs from its neutral value, fitted to its row.
  auto factor = [&plan](std::string_view name, double value) {
    const optionrow& f = row(name, programkind::decoder);
    // A neutral factor is returned untouched, so the exact comparisons with 1 and 0 in the
    // synthesis skip its step.
    if (value == f.fallback) return value;
    double used = value;
    const optionfit fit = fitoption(f, used);
    if (fit == optionfit::refused) plan.status = zubstatus::badoption;  // not a number
    // data() is later printed as a C string, which works because the names in the table are
    // literals ending in a zero byte.
    if (fit == optionfit::clamped)
      plan.warnings.push_back({warningcode::clamped, f.name.data(), value, used, f.lo, f.hi});
    return used;
  };
  const double fdur = factor("fdur", r.fdur);
  synthesisoptions& o = plan.options;
  o.fpitch = factor("fpitch", r.fpitch);
  o.fvpitch = factor("fvpitch", r.fvpitch);
  const double fwarp = factor("fwarp", r.fwarp);
  o.floud = factor("floud", r.floud);
  o.fpfilt = factor("fpfilt", r.fpfilt);
  o.fdrc = factor("fdrc", r.fdrc);
  o.htsscale = r.htsscale;
  // Keeps the analysis warping, while plan.alpha below takes up the vocal tract factor. The
  // difference between the two is how the synthesis notices a changed warping.
  o.ccalpha = r.alpha;
  std::string_view which;
  if (plan.status != zubstatus::ok || !fits("lframe", programkind::decoder, r.lframe, &which) ||
      !fits("alpha", programkind::decoder, r.alpha, &which)) {
    plan.status = zubstatus::badoption;
    return plan;
  }
  // Used as it stands when there is no period and fdur is 1.
  plan.shift = r.lframe;
  if (r.period > 0.0) {
    // A time-exact grid stays one: its period times the factor, fractional as it comes.
    plan.shift = r.period * fdur;
    if (!(plan.shift >= 1.0)) plan.status = zubstatus::badoption;
  } else if (fdur != 1.0) {
    // Whole samples; the product taken up by a rounding's worth first, so that 80 x 1.15
    // gives 92 and not the 91 of 91.99999999999999.
    const double exact = r.lframe * fdur;
    plan.shift = static_cast<uint32_t>(std::trunc(exact * (1.0 + 1e-12)));
    const double applied = static_cast<double>(plan.shift) / r.lframe;
    // The tolerance lets pass what is mere rounding in the division: 92 / 80 counts as 1.15, while
    // 80 / 80 for a wanted 1.01 earns a warning. A shift of 0 gets none, as it is refused below.
    if (std::fabs(applied - fdur) > 1e-9 * fdur && plan.shift != 0) {
      zubwarning w{warningcode::shiftcut, "fdur", fdur, applied};
      w.exact = exact;
      w.shift = plan.shift;
      plan.warnings.push_back(w);
    }
  }
  // Reached when the cut leaves no sample, for instance lframe=1 with fdur=0.5.
  if (plan.shift == 0.0) plan.status = zubstatus::badoption;
  // Combines two all-pass warpings into one: alpha 0.42 with fwarp 0.1 gives 0.32 / 0.958, about
  // 0.334. As both lie strictly between -1 and 1, the divisor cannot be 0.
  plan.alpha = fwarp != 0.0 ? (r.alpha - fwarp) / (1.0 - r.alpha * fwarp) : r.alpha;
  return plan;
}

void hztologf0(uint32_t nframes, double* track) {
  f02logf0(nframes, track);
}

void logf0tohz(uint32_t nframes, double* track) {
  logf02f0(nframes, track);
}

uint32_t findbadlf0(const double* lf0, uint32_t count, double fs) {
  return findbadlogf0(lf0, count, fs);
}

uint32_t findbadcc(const double* cc, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i)
    if (!(std::fabs(cc[i]) <= CC_STREAM_LIMIT)) return i;
  return count;
}

uint32_t findbadfv(const double* fv, uint32_t count, double fs) {
  // Both ends are allowed, 0 and fs/2.
  for (uint32_t i = 0; i < count; ++i)
    if (!(fv[i] >= 0.0 && fv[i] <= fs / 2)) return i;
  return count;
}

int addwhitenoise(double* x, uint32_t n, double level, randstate& rng) {
  // Takes one draw per sample, so the result repeats for the same generator state and the same
  // order of calls.
  for (uint32_t i = 0; i < n; ++i) x[i] += level * gaussrand(rng);
  return 0;
}

// Adds noise to each run of more than maxrun equal samples, whatever their value, and returns 1 if
// there was one. With maxrun 2, the samples 5, 0, 0, 0, 7 get noise on the three zeros; a run of
// exactly two would be left alone.
int fillzeros(double* x, uint32_t n, uint32_t maxrun, randstate& rng) {
  if (maxrun == 0) return 0;
  uint32_t run = 1;
  int filled = 0;
  for (uint32_t i = 1; i < n; ++i) {
    if (x[i] == x[i - 1]) {
      ++run;
      continue;
    }
    if (run > maxrun) {
      // The run has ended at i, so it covers i - run to i - 1. Changing it now does not disturb
      // the search, as the next comparison is between x[i + 1] and x[i].
      addwhitenoise(x + i - run, run, kFillLevel, rng);
      filled = 1;
    }
    run = 1;
  }
  // A run that reaches the end has no differing sample after it to trigger the fill in the loop,
  // so it is handled here.
  if (n > 0 && run > maxrun) {
    addwhitenoise(x + n - run, run, kFillLevel, rng);
    return 1;
  }
  return filled;
}

int htsadapteradhoc(double* cc, uint32_t ccord, uint32_t nframes) {
  // size_t keeps the offset f * cols from wrapping at 32 bits on a 64-bit platform.
  const size_t cols = static_cast<size_t>(ccord) + 1;
  for (uint32_t f = 0; f < nframes; ++f) {
    double* c = cc + f * cols;
    // Changes cc in place, so it must be applied once: c0 = 1 becomes 6 and c1 = 0.5 becomes 1,
    // and a second pass would give 11 and 2.
    c[0] += kHtsOffset;
    for (uint32_t k = 1; k <= ccord; ++k) c[k] *= kHtsGain;
  }
  return 0;
}

int invhtsadapteradhoc(double* cc, uint32_t ccord, uint32_t nframes) {
  const size_t cols = static_cast<size_t>(ccord) + 1;
  for (uint32_t f = 0; f < nframes; ++f) {
    double* c = cc + f * cols;
    c[0] -= kHtsOffset;
    // Halving undoes the doubling exactly in binary floating point; c0 comes back to within
    // rounding, as its offset was added and subtracted.
    for (uint32_t k = 1; k <= ccord; ++k) c[k] *= 1.0 / kHtsGain;
  }
  return 0;
}

}  // namespace zub
