// The vocoder's door: the two whole jobs on arrays (analysis of a signal into log-f0,
// cepstra and maximum voiced frequency; synthesis back), their stages one at a time, the
// table of every option with its default and range, the defaults that follow the rate,
// the checks of streams from outside, and the status and warning codes they report.
// zubcoder, zubdecoder and the Python package reach the signal processing through this
// unit only, so all three give the same numbers bit for bit and refuse the same values.
//
// Analysis, in order: (1) runs of more than zfill identical samples get Gaussian noise of
// 1.3 in 16-bit units (digital silence and clipping would give -inf log spectra); (2) f0
// tracked (getpitch, or getpitchnccf with f0meth 1) unless given; (3) maximum voiced
// frequency (getfvoicing), when wanted, from that f0; (4) f0acc passes of quasi-harmonic
// refinement (refinepitch; refinemode::precise with f0meth 1);
// (5) cepstra (waveform2cc); (6) htsscale: c0 + 5 and c1.. doubled.
// Synthesis, in order: htsscale undone; pitch factor and pitch range on log-f0; dynamic
// range control, postfilter, loudness on the cepstra; log-f0 to Hz; cc2waveform.
//
// Nothing here reads files or prints; every state (the fill noise's generator) belongs to
// the caller, so calls on several threads are independent.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "cancel.h"
#include "pitchanalysis.h"
#include "spectralanalysis.h"

namespace zub {

// The version of the library, its programs and its Python package.
inline constexpr const char* VERSION = "0.99";

// The rates the analysis and synthesis work at natively (Hz).
inline constexpr double MIN_RATE = 8000.0, MAX_RATE = 48000.0;
// Whether fs (Hz) is one of them: every job, stage, stream and front end asks this.
constexpr bool rateusable(double fs) {
  return fs >= MIN_RATE && fs <= MAX_RATE;
}
// Whether f0min..f0max (Hz) is a pitch range at fs: 20 <= f0min < f0max <= fs/2 (the
// f0min row's low end). Whether a tracker finds lags in it is pitchrangeusable's question.
bool pitchrangefits(double fs, double f0min, double f0max);

// --- Statuses ---------------------------------------------------------------------------------
// What a job or stage reports: ok, or the cause of its failure. statusreason words the
// cause as a sentence without its full stop, for any front end to print.
enum class zubstatus : int {
  ok = 0,
  badrate,        // a sampling rate outside 8000..48000 Hz
  badoption,      // an option outside its range (checkanalysis, checksynthesis say which)
  badpitchrange,  // f0min, f0max not 20 <= f0min < f0max <= fs/2, or no whole lag between
  tooshort,       // no sample, or fewer than the frames asked for
  badstream,      // a stream of mismatched length or holding values no analysis writes
  toolong,        // an output beyond 32-bit sizes, or an output buffer too short for it
  outofmemory,    // a workspace could not be allocated
  cancelled,      // the caller's cancel flag was set: the outputs are incomplete
  badsamples,     // samples given to a stream that are not finite or lie beyond +-1000
};
const char* statusreason(zubstatus s);

// What a job found wrong, for a front end to put into words (statusreason words the cause
// alone, diagnosiswords the whole record): the cause and, where it has one, the option or
// the stream, frame and coefficient, and the value refused.
struct zubdiagnosis {
  zubstatus cause = zubstatus::ok;
  std::string_view option = {};  // badoption: the option refused (a row's name)
  std::string_view stream = {};  // badstream: "lf0", "cc", "fv" or "analysedlf0"
  uint32_t frame = 0;            // badstream: the frame of the first value refused
  uint32_t coefficient = 0;      // badstream, cc: the coefficient of that frame
  double value = 0;              // badoption, badstream: the value refused
};
// d in words, without a full stop, an option named with prefix ("--" for the programs, ""
// for the package): "--ccmeth=7 cannot be used: --ccmeth must be one of the methods 0 to
// 4", "--fperiod=0.1 is less than a sample apart at this rate"; a stream's value as "lf0
// frame 3 holds 12.5", the cause's statusreason after it; other causes their statusreason.
std::string diagnosiswords(const zubdiagnosis& d, std::string_view prefix);

// --- Warnings ---------------------------------------------------------------------------------
// A value changed to one the vocoder can use, with the values to word it by: each front
// end says it its own way (the programs as --name=value, the package as name=value).
enum class warningcode : int {
  clamped,   // option `name` = given lies outside lo..hi; used is applied
  shiftcut,  // fdur = given makes a shift of exact samples, cut to shift; used is applied
};
struct zubwarning {
  warningcode code;
  const char* name;             // the option
  double given, used;           // as given, as applied
  double lo = 0, hi = 0;        // clamped: the range
  double exact = 0, shift = 0;  // shiftcut: lframe fdur, and the whole samples kept
};
// w in words, without a full stop: the option named with prefix before it ("--" for the
// programs' --name=value, "" for the package's name=value), e.g. "--fpitch=9 is outside
// 0.1...5; 5 is used".
std::string warningwords(const zubwarning& w, std::string_view prefix);

// --- The option table -------------------------------------------------------------------------
// Every option of the programs and the package, once: its kind, default, range, what
// happens beyond the range, and one help line per program that takes it. The programs
// parse, check and explain their options from here; the package's keyword defaults and
// checks and the corpus tool's option words come from it through the binding; a test
// holds the manual pages against it.
enum class optionkind : uint8_t { integer, real, text };
struct analysisoptions;
struct synthesisrequest;
// The member of the analysis job's options that a row stands for, set and read as a double
// (converted to the member's type as a cast converts it): the programs' parsing and the
// binding's keywords fill the job's options through it, by the row's name.
struct optionmember {
  void (*set)(analysisoptions&, double) = nullptr;
  double (*get)(const analysisoptions&) = nullptr;
};
// The synthesis factor of a synthesisrequest that a row stands for, likewise.
struct factormember {
  void (*set)(synthesisrequest&, double) = nullptr;
};
// Rows are written with their fields named; what a row leaves out is off, empty or 0.
struct optionrow {
  std::string_view name = {};
  optionkind kind = optionkind::real;
  double fallback = 0;      // the default, where it does not follow the rate
  bool byrate = false;      // the default follows the analysis rate (analysisdefaults)
  double lo = 0, hi = 0;    // the accepted range, closed unless open says otherwise
  bool open = false;        // the range is open at both ends
  bool zero = false;        // 0 is accepted besides the range (a switch-off, "the file's own")
  bool clamplow = false;    // below lo the value is clamped with a warning, not refused
  bool clamphigh = false;   // above hi likewise
  std::string_view rule = {};     // how a refusal words the range: "--NAME must RULE"
  std::string_view coder = {};    // help line in zubcoder ('\n' starts a continuation), or empty
  std::string_view decoder = {};  // help line in zubdecoder, or empty
  optionmember analysis = {};     // the member of analysisoptions it sets, or none
  bool described = false;         // an analysis's description records it under "options"
  factormember factor = {};       // the factor of synthesisrequest it sets, or none
  bool streamed = false;          // the streams take it (analysisstream, synthesisstream)
};
std::span<const optionrow> optiontable();
// The programs whose options the table holds (their help lines: coder, decoder).
enum class programkind : char { coder = 'c', decoder = 'd' };
// The row of name (exact, lower case) that program takes, or null.
const optionrow* findoption(std::string_view name, programkind program);
enum class optionfit { ok, refused, clamped };
// value checked against row: refused, or clamped (value changed to the end it passed).
optionfit fitoption(const optionrow& row, double& value);

// --- Options of the jobs ----------------------------------------------------------------------
// The defaults live in the option table alone: the members start at 0, which the jobs
// refuse (badoption). Take filled options from analysisdefaults and synthesisdefaults, so
// that a caller at 48 kHz never gets 16 kHz values by forgetting the rate.
struct analysisoptions {
  uint32_t lframe = 0;          // frame shift, samples
  double fperiod = 0;           // ms; > 0: frames on a time-exact grid, lframe unused (below)
  uint32_t ccord = 0;           // cepstral order
  uint8_t ccmeth = 0;           // 0..4, see waveform2cc
  double f0min = 0, f0max = 0;  // Hz
  uint32_t f0acc = 0;           // refinement passes, 0..5
  uint8_t f0meth = 0;           // 0 getpitch; 1 getpitchnccf, and the precise refinement
  double alpha = 0;             // warping constant
  bool htsscale = false;        // c0 + 5 and c1.. doubled
  uint32_t zfill = 0;           // samples; 0 = no fill
};

// The frame period in samples: lframe, or on a time-exact grid (fperiod > 0) fperiod fs /
// 1000, fractional where fperiod ms is no whole number of samples (5 ms at 44.1 kHz:
// 220.5). Frame k is centred on the sample nearest k period (framecentre in windowing.h):
// at 44.1 kHz frames 0, 1, 2, 3 lie at 0, 221, 441, 662, never drifting from k 5 ms.
double frameperiod(const analysisoptions& o, double fs);
// A time-exact grid of fperiod ms at fs: its period in samples, and the whole shift that
// stands for it where one is asked for (the period rounded, at least 1: the lframe a
// description records, for readers that know no grid).
double gridperiod(double fperiod, double fs);
uint32_t gridlframe(double period);

// Defaults at rate fs (Hz, 8 to 48 kHz), from the option table and the rate:
//   lframe  5 ms rounded to whole samples (half away from zero: 221 at 44.1 kHz)
//   alpha   warpingforrate(fs)
//   ccord   39 up to 16 kHz; 49 above 16 kHz up to 32 kHz; 59 above (measured: see README)
//   zfill   10 ms rounded to whole samples
// At 16 kHz: 80, 0.42, 39, 160, the programs' specified values.
analysisoptions analysisdefaults(double fs);
// The analysis option name (a row with a member of analysisoptions) set to value; false,
// and o unchanged, when no row of that name sets one.
bool setanalysisoption(analysisoptions& o, std::string_view name, double value);
// Analysis options checked at rate fs: ok, badrate, badoption (why, when given, names the
// option and its value), or badpitchrange (also when no whole lag lies between fs/f0max
// and fs/f0min).
zubstatus checkanalysis(const analysisoptions& o, double fs, zubdiagnosis* why = nullptr);

struct synthesisoptions {
  double fpitch = 1, fvpitch = 1;          // pitch factor, pitch range factor
  double fdrc = 0, fpfilt = 0, floud = 0;  // dynamic range, postfilter, loudness
  bool htsscale = true;
  double ccalpha = 0;  // warping constant of the cepstra as given, for the filters' tables
  // The log-f0 track the streams were analysed with, when the lf0 given is an edited
  // contour (nframes values, checked as lf0 is; null: lf0 is the analysed track). Where
  // the two differ, the level follows the analysed envelope at this track's harmonics, as
  // for a pitch factor: an edited contour keeps the loudness of the analysis.
  const double* analysedlf0 = nullptr;
};

// The synthesis program's factors as given, and what they become: each factor that differs
// from its neutral value is clamped into its range (the table: fdur, fpitch 0.25..4;
// fvpitch 0..4; fwarp -0.99..0.99; floud -4..4; fpfilt, fdrc 0..1); the three filters take
// tables for the rate and the cepstra's alpha (ccfiltertablesfor); the frame shift is
// lframe fdur cut to whole samples (taken up by 1e-12 relative first, so that 80 x 1.15
// gives 92); fwarp changes the warping constant to (alpha - fwarp)/(1 - alpha fwarp).
struct synthesisrequest {
  uint32_t lframe = 0;
  double period = 0;  // samples; > 0: the streams' time-exact grid (frameperiod), for lframe
  double alpha = 0;
  double fpitch = 0, fvpitch = 0, fdur = 0, fwarp = 0, floud = 0, fpfilt = 0, fdrc = 0;
  bool htsscale = false;
};
// lframe and alpha at rate fs, the factors and htsscale as the table's defaults.
synthesisrequest synthesisdefaults(double fs);
// The synthesis factor name (a row with a factor of synthesisrequest: fpitch, fvpitch,
// fdur, fwarp, floud, fpfilt, fdrc) set to value; false, and r unchanged, for another name.
bool setsynthesisfactor(synthesisrequest& r, std::string_view name, double value);
struct synthesisplan {
  zubstatus status = zubstatus::ok;  // badoption: lframe 0, alpha out of range, or a shift
                                     // below one sample
  synthesisoptions options;          // the factors as applied
  double shift = 0;                  // synthesis frame shift, samples: whole, or on a
                                     // time-exact grid period fdur, fractional
  double alpha = 0;                  // synthesis warping constant
  std::vector<zubwarning> warnings;  // each change
};
synthesisplan plansynthesis(const synthesisrequest& r);

// --- Frames and lengths -----------------------------------------------------------------------
// Frames of a signal of n samples at period lframe (samples, whole or fractional; frame k
// centred on the sample nearest k lframe).
uint32_t framecount(uint32_t n, double lframe);
// Samples the synthesis writes for nframes at shift (frame t centred on the sample nearest
// (t + 1) shift, the last sample at (nframes + 1) shift), 0 when beyond 32-bit sizes; and
// the same count in 64 bits, to say how far beyond.
uint32_t outputlength(double shift, uint32_t nframes);
uint64_t outputlength64(double shift, uint32_t nframes);
// The aligned output (the programs' --align, the package's aligned=True): the synthesis
// lags its input by one frame (frame t centred on output sample (t + 1) shift) and runs a
// frame and a sample past its end; the aligned output is the part of it where output
// sample i stands for input sample i (i shift / lframe with a duration change), as long
// as the signal analysed: samples at lframe become samples shift / lframe at shift
// (rounded half up). samples 0 (not recorded) stands for the longest signal of nframes
// frames, nframes lframe. The span lies within the output of outputlength(shift, nframes).
struct outputspan {
  uint32_t first = 0, length = 0;
};
outputspan alignedspan(double lframe, double shift, uint32_t nframes, uint32_t samples);

// --- The jobs ---------------------------------------------------------------------------------
// x [n] in/out, full scale +-1: long runs of identical samples get faint noise (step 1).
// fs Hz; nframes = framecount(n, o.lframe).
// f0    in/out [nframes] Hz (0 unvoiced): read when f0given, else tracked into it; refined
//       in place when f0acc > 0.
// fv    out [nframes] Hz, or null for no voicing analysis.
// cc    out [nframes (ccord+1)].
// fillrng  the fill noise's generator, carried on from call to call (a program run that
//       never seeds starts with randinit(1)); filled out: whether any run was filled.
// Returns ok, the refusal of checkanalysis (why, when given, records it), tooshort
// (nframes 0 or beyond the signal), or outofmemory; the outputs are undefined unless ok.
zubstatus analysewaveform(double* x, uint32_t n, double fs, const analysisoptions& o,
                          uint32_t nframes, double* f0, bool f0given, double* fv, double* cc,
                          randstate& fillrng, bool* filled, const cancelflag* cancel = nullptr,
                          zubdiagnosis* why = nullptr);

// lf0 in/out [nframes] log-f0 as stored (changed: converted to Hz); cc in/out
// [nframes (ccord+1)] as stored (changed); fv [nframes] Hz or null (voicing from c0).
// shift: the synthesis frame shift in samples; alpha: the synthesis warping constant
// (vocal-tract change applied). out [nout], nout = outputlength(shift, nframes),
// full scale +-1 (not clipped: values beyond are the writer's to clip or normalise).
// Returns ok, badrate, badoption, toolong (nout short of outputlength), badstream (a value
// findbadlf0, findbadcc or findbadfv would name: why, when given, says which), or
// outofmemory.
zubstatus synthesisewaveform(double* lf0, double* cc, const double* fv, uint32_t nframes,
                             uint32_t ccord, double fs, double shift, double alpha,
                             const synthesisoptions& o, double* out, uint32_t nout,
                             const cancelflag* cancel = nullptr, zubdiagnosis* why = nullptr);

// --- Synthesis as the frames come ------------------------------------------------------------
// synthesisewaveform frame by frame, for live use and for outputs of any length in bounded
// memory: the same samples bit for bit, each given as soon as no later frame reaches it.
// After frame t (0, 1, ...) push has appended every sample before frame t's centre, the
// sample nearest (t + 1) shift; finish appends the rest, up to outputlength(shift, frames).
// Latency: one frame shift of samples beyond the frames pushed. Memory: the workspace and
// two frame shifts of samples, whatever the length. Each frame brings its maximum voiced
// frequency (without a voicing stream the synthesis reads the level of the whole
// utterance), and the factors that read the whole utterance are refused: fvpitch (the
// mean log-f0) and fdrc (the loudest frame).
class synthesisstream {
 public:
  synthesisstream();
  ~synthesisstream();
  synthesisstream(const synthesisstream&) = delete;
  synthesisstream& operator=(const synthesisstream&) = delete;
  // The streams' rate, order and the plan's shift, alpha and options (plansynthesis; an
  // analysedlf0 array in the options is not read: each frame brings its own). ok, badrate,
  // badoption (also fvpitch != 1 or fdrc != 0), or outofmemory.
  zubstatus open(double fs, uint32_t ccord, double shift, double alpha, const synthesisoptions& o);
  // One frame as stored: lf0 (log-f0, -1e10 unvoiced), cc [ccord+1] (scaled as the options
  // say), fv Hz; analysedlf0: the frame's analysed log-f0 when lf0 is an edited contour
  // (null: lf0 is the analysed one). Appends the samples now final to out. ok, badstream
  // (a value findbadlf0, findbadcc or findbadfv would name; nothing appended), toolong
  // (beyond 32-bit output sizes), or outofmemory; badoption before a successful open.
  zubstatus push(double lf0, const double* cc, double fv, const double* analysedlf0,
                 std::vector<double>& out);
  // After the last frame: the rest of the output. Appends nothing before a frame.
  void finish(std::vector<double>& out);
  uint32_t frames() const;
  // The samples first .. first + length - 1 of the output of nframes frames, pulled a block
  // at a time (audiowriteblocks' next): frames are pushed, each from frame(t, lf0, cc, fv)
  // (false: it cannot be had), until some of those samples come, then finish. Returns a
  // function that replaces out with the next samples, false once none are left, a frame
  // could not be had or a push failed; status then says which push failed (ok else).
  using framesource =
      std::function<bool(uint32_t t, double& lf0, const double*& cc, double& fv)>;
  std::function<bool(std::vector<double>&)> pull(uint32_t nframes, uint64_t first,
                                                 uint64_t length, framesource frame,
                                                 zubstatus& status);

 private:
  struct state;
  std::unique_ptr<state> s_;
};

// --- Analysis as the samples come ------------------------------------------------------------
// analysewaveform on samples given in blocks of any size, for live use and for recordings of
// any length in bounded memory: frames given once final, in order, each with its f0 (Hz),
// maximum voiced frequency (Hz) and cepstrum (ccord+1, scaled as the options say). The
// zero filling, the voicing and the cepstra are the batch analysis's bit for bit, given the
// same f0; the f0 is pitchstream's (the tracker of f0meth): the whole signal's track
// where the tracker's reference is known beforehand (analysispeak), else with a loudness
// reference that grows with the signal. With f0acc, each frame's f0 is refined once its
// voicing is final (two frames later, the voicing being a median over five) and its
// cepstrum made from the refined f0, as analysewaveform refines after the voicing: the
// batch's values given the same track. With f0min below 60 Hz the cepstral transform's
// size follows f0min rather than the lowest f0 found.
// Audio files longer than this (s) are analysed by the programs and the corpus command as
// their samples come, read twice a block at a time: the second reading and the stages'
// set-up per block cost 5 to 10 % more instructions than the analysis of the whole signal,
// which for a minute at 48 kHz holds some 50 MB.
inline constexpr double STREAMED_SECONDS = 60.0;

// What an analysis stream's tracker weighs each frame against, as the batch analysis takes
// it from the whole signal, zero-filled as the tracker sees it (pitchreference: the
// band-filtered peak; for the cross-correlation tracker also the loudest frame and the
// white floor). A file read twice gives it to the stream before the analysis: push every
// block (the fill's generator copied from the one the analysis will take), then finish
// (unknown when memory failed). open: ok, the refusal of checkanalysis, or outofmemory;
// push: ok, badsamples, outofmemory (badoption unopened).
// The door's name for it, so that programs and the binding need not name the tracker's.
using analysisreference = pitchreference;
class analysispeak {
 public:
  analysispeak();
  ~analysispeak();
  analysispeak(const analysispeak&) = delete;
  analysispeak& operator=(const analysispeak&) = delete;
  zubstatus open(double fs, const analysisoptions& o, const randstate& fillrng);
  zubstatus push(const double* x, size_t count);
  analysisreference finish();

 private:
  struct state;
  std::unique_ptr<state> s_;
};

struct analysisframes {
  std::vector<double> f0, fv, cc;
  void clear() {
    f0.clear();
    fv.clear();
    cc.clear();
  }
};
class analysisstream {
 public:
  analysisstream();
  ~analysisstream();
  analysisstream(const analysisstream&) = delete;
  analysisstream& operator=(const analysisstream&) = delete;
  // fs and options as analysewaveform takes them; lookahead >= 1 frames for the path
  // search (kDefaultLookahead: 200 ms at 5 ms); reference: analysispeak's (unknown: taken
  // from the signal so far);
  // fillrng: the fill noise's generator, copied. ok, the refusal of checkanalysis,
  // badoption (see above, or lookahead 0), or outofmemory.
  // live: the pitch stream's live form (pitchstream::open), for a lag of under 60 ms with
  // kLiveLookahead (65 with the cross-correlation tracker); its frames then differ from the
  // batch analysis's (see docs/speed.md).
  zubstatus open(double fs, const analysisoptions& o, uint32_t lookahead,
                 const analysisreference& reference, const randstate& fillrng, bool live = false,
                 zubdiagnosis* why = nullptr);
  // After open, before the first push: the frames take f0 from track (Hz, 0 unvoiced; one
  // value a frame of the whole signal) instead of the pitch stream, as analysewaveform
  // takes a given track (refined with f0acc). badoption when not open or already fed.
  zubstatus follow(std::vector<double> track);
  // After open, before the first push: the caller takes no voicing (it still comes with
  // the frames), so that the refinement (f0acc) takes harmonics up to 4500 Hz in every
  // frame, as analysewaveform refines without a voicing stream. badoption as follow.
  zubstatus novoicing();
  // count more samples (full scale +-1); appends to out the frames now final. ok,
  // badsamples (a sample that is not finite or lies beyond +-1000: nothing of the
  // block is taken, and the stream ends), or outofmemory; badoption before a successful
  // open or after the stream ended.
  zubstatus push(const double* x, size_t count, analysisframes& out);
  // After the last sample: the rest, up to framecount(samples, period) frames; tooshort
  // when no sample came. The stream is then closed.
  zubstatus finish(analysisframes& out);
  // A whole signal through push and finish, from a source that hands its blocks to a visit
  // (which returns false to stop it): take gets the final frames after each block and after
  // finish (and clears them); pushed: the samples taken. The first status that is not ok,
  // or finish's. A source that stops short (a file that changed) is the caller's to tell
  // from pushed.
  using blockvisit = std::function<bool(const double* x, size_t count)>;
  zubstatus run(const std::function<void(const blockvisit&)>& source,
                const std::function<void(analysisframes&)>& take, uint64_t& pushed);
  // Samples received; whether any run of identical samples was filled with noise; frames
  // the path search gave before its paths met; the most samples held back after a block.
  uint64_t samples() const;
  bool filled() const;
  uint32_t forced() const;
  uint64_t held() const;
  // The fill noise's generator as the stream has drawn it: as analysewaveform leaves the
  // caller's, to carry on to the next input.
  randstate fillrng() const;
  static constexpr uint32_t kDefaultLookahead = 40;
  static constexpr uint32_t kLiveLookahead = 1;
  // The look-ahead of a file analysed as its samples come, where no listener waits: 10 s
  // at 5 ms. The paths then meet first but in rare stretches (none in 10 minutes of the
  // prompts at 48 kHz, where 40 frames left one frame forced), and the stream holds at
  // most that much of the signal.
  static constexpr uint32_t kFileLookahead = 2000;

 private:
  struct state;
  std::unique_ptr<state> s_;
};

// --- The stages on their own (the package's pitch, voicing, refine_pitch, cepstrum) -----------
// Each long call (these stages, analysewaveform, synthesisewaveform) takes a cancel flag of
// its caller, looked at between frames: once it is set the call returns cancelled.
// The pitch tracker of f0meth (0 getpitch, 1 getpitchnccf) into f0 [nframes] Hz; and
// refinepitch in the mode that goes with it (classic after 0, precise after 1), f0 in/out.
// Frames at 0, lframe, ...; nframes = framecount(n, lframe).
zubstatus trackpitch(uint8_t f0meth, const double* x, uint32_t n, double fs, double lframe,
                     uint32_t nframes, double f0min, double f0max, double* f0, const cancelflag* cancel = nullptr);
zubstatus refinetrackedpitch(uint8_t f0meth, const double* x, uint32_t n, double fs,
                             double lframe, uint32_t nframes, double f0min, double f0max,
                             uint32_t iterations, double* f0, const double* fv, const cancelflag* cancel = nullptr);
// Maximum voiced frequency fv [nframes] Hz from f0 [nframes] Hz.
zubstatus voicingstage(const double* x, uint32_t n, double fs, double lframe, uint32_t nframes,
                       const double* f0, double* fv, const cancelflag* cancel = nullptr);
// Unscaled cepstra cc [nframes (ccord+1)] from f0 [nframes] Hz by method ccmeth.
zubstatus cepstrumstage(const double* x, uint32_t n, double fs, double lframe, uint32_t nframes,
                        const double* f0, uint32_t ccord, uint8_t ccmeth, double alpha, double* cc,
                        const cancelflag* cancel = nullptr);
// cc [nframes (ccord+1)] in/out (htsscale: scaled as stored, unscaled in place first) to
// natural-log envelopes env [nframes (nfft/2+1)] on the bins k fs/nfft; nfft a power of two.
zubstatus envelopeofcc(double* cc, uint32_t ccord, uint32_t nframes, double fs, double alpha,
                       uint32_t nfft, bool htsscale, double* env);
// The inverse fit: env [nframes (nfft/2+1)] to cc [nframes (ccord+1)], scaled when htsscale.
zubstatus ccofenvelope(const double* env, uint32_t nframes, uint32_t nfft, double alpha,
                       uint32_t ccord, bool htsscale, double* cc);

// --- Streams: log-f0 and checks of streams from outside ----------------------------------------
// The log-f0 stream's mark of an unvoiced frame: -1e10, exact in float32.
inline constexpr double LF0_UNVOICED = -1e10;
// In place: Hz (0 unvoiced) to ln Hz (LF0_UNVOICED), and back.
void hztologf0(uint32_t nframes, double* track);
void logf0tohz(uint32_t nframes, double* track);
// The index of the first value no analysis writes, count when there is none.
// Log-f0: neither LF0_UNVOICED nor ln f with f up to fs/2.
uint32_t findbadlf0(const double* lf0, uint32_t count, double fs);
// Cepstra (count values, as stored): non-finite, or beyond +-CC_STREAM_LIMIT.
inline constexpr double CC_STREAM_LIMIT = 100.0;  // ln amplitude; real speech stays within 40
uint32_t findbadcc(const double* cc, uint32_t count);
// Maximum voiced frequencies (count values): outside 0 .. fs/2 Hz, or non-finite.
uint32_t findbadfv(const double* fv, uint32_t count, double fs);
// The highest cepstral order a stream may hold (as the analysis allows).
inline constexpr uint32_t MAX_CC_ORDER = 2000;

// --- Fill noise and cepstral scaling ------------------------------------------------------------
// Adds Gaussian noise of 1.3/32768 standard deviation (1.3 in 16-bit units) to every run
// of more than maxrun identical samples (any repeated value, not only zeros). x in/out
// [n]. Returns 1 if any run was filled, 0 otherwise (also for maxrun 0).
int fillzeros(double* x, uint32_t n, uint32_t maxrun, randstate& rng);
// x[i] += level * gaussrand(rng) for every sample in order. Returns 0.
int addwhitenoise(double* x, uint32_t n, double level, randstate& rng);
// Per frame of ccord+1 coefficients: c0 += 5, c1..c_ccord *= 2, the range a statistical
// synthesiser of the HTS kind models well; invhtsadapteradhoc undoes it. Return 0.
int htsadapteradhoc(double* cc, uint32_t ccord, uint32_t nframes);
int invhtsadapteradhoc(double* cc, uint32_t ccord, uint32_t nframes);

}  // namespace zub
