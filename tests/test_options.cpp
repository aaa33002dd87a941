// The option table against what the users read and what the programs do: each program's
// help and manual page list every row it takes with the row's default, and no other; a
// value beyond a row's range is refused with the row's rule, or clamped with a warning.
// The library's statuses, each provoked and worded. The programs and the binding reach
// the signal processing through the vocoder unit only.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "programrunner.h"
#include "vocoder.h"

using namespace zub;

namespace {

const std::string kSource = ZUB_SOURCE_DIR;

constexpr programkind kCoder = programkind::coder, kDecoder = programkind::decoder;

std::string program(programkind which) {
  return which == kCoder ? ZUB_CODER_PATH : ZUB_DECODER_PATH;
}

std::string readtext(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string formatted(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

// The rows program takes.
std::vector<const optionrow*> rowsof(programkind which) {
  std::vector<const optionrow*> rows;
  for (const optionrow& r : optiontable())
    if (!(which == kCoder ? r.coder : r.decoder).empty()) rows.push_back(&r);
  return rows;
}

}  // namespace

TEST(OptionTable, EachProgramTakesEachNameOnce) {
  for (programkind which : {kCoder, kDecoder}) {
    std::set<std::string_view> names;
    for (const optionrow* r : rowsof(which)) {
      EXPECT_TRUE(names.insert(r->name).second) << r->name;
      EXPECT_EQ(findoption(r->name, which), r);
      if (r->kind != optionkind::text) {
        EXPECT_FALSE(r->rule.empty()) << r->name;
      }
    }
  }
  EXPECT_EQ(findoption("fpitch", kCoder), nullptr);
  EXPECT_EQ(findoption("f0meth", kDecoder), nullptr);
}

TEST(OptionTable, HelpListsEveryRowWithItsDefaultAndNoOther) {
  for (programkind which : {kCoder, kDecoder}) {
    const e2e::Result r = e2e::run(program(which), {"--help"});
    ASSERT_EQ(r.status, 0);
    std::set<std::string> listed;
    const std::regex word(R"(^   --([a-z0-9]+)=(\S*) +(.*)$)");
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
      std::smatch m;
      if (!std::regex_match(line, m, word)) continue;
      listed.insert(m[1]);
      const optionrow* row = findoption(m[1].str(), which);
      ASSERT_NE(row, nullptr) << line;
      if (row->kind != optionkind::text) {
        EXPECT_EQ(m[2].str(), formatted(row->fallback)) << line;
      }
      const std::string_view help = which == kCoder ? row->coder : row->decoder;
      EXPECT_EQ(m[3].str(), help.substr(0, help.find('\n'))) << line;
    }
    EXPECT_EQ(listed.size(), rowsof(which).size()) << static_cast<char>(which);
  }
}

TEST(OptionTable, ManualPagesDescribeEveryRowAndItsDefault) {
  for (programkind which : {kCoder, kDecoder}) {
    const std::string page =
        readtext(kSource + (which == kCoder ? "/man/zubcoder.1" : "/man/zubdecoder.1"));
    ASSERT_FALSE(page.empty());
    // Entries: ".BI \-\-name= ..." (one or more names) up to the next ".TP" or section.
    std::set<std::string> described;
    const std::regex entry(R"(\.BI ([^\n]*)\n((?:(?!\.TP|\.SH)[^\n]*\n)*))");
    const std::regex option(R"(\\-\\-([a-z0-9]+)=)");
    std::vector<std::pair<std::string, std::string>> entries;  // name, the entry's text
    for (auto it = std::sregex_iterator(page.begin(), page.end(), entry);
         it != std::sregex_iterator(); ++it) {
      const std::string head = (*it)[1];
      for (auto o = std::sregex_iterator(head.begin(), head.end(), option);
           o != std::sregex_iterator(); ++o)
        entries.emplace_back((*o)[1], (*it)[0]);
    }
    ASSERT_GT(entries.size(), 10u);
    for (const auto& [name, text] : entries) {
      described.insert(name);
      const optionrow* row = findoption(name, which);
      ASSERT_NE(row, nullptr) << name << " is in the manual page but not the table";
      if (row->kind == optionkind::text || row->byrate) continue;
      // The default, said as such: "V (default", "Default V", "Defaults A and V", "V, the
      // default".
      const std::string v =
          std::regex_replace(formatted(row->fallback), std::regex(R"(\.)"), R"(\.)");
      const std::string edge = "(^|[^0-9.])";
      const std::regex said(edge + v + "\\s*\\(default|Defaults?[^.]{0,20}?" + edge + v +
                            "([^0-9]|$)|" + edge + v + ", the default");
      EXPECT_TRUE(std::regex_search(text, said)) << name << ": " << text;
    }
    for (const optionrow* r : rowsof(which))
      EXPECT_EQ(described.count(std::string(r->name)), 1u) << r->name << " has no manual entry";
  }
}

// Every bounded row, one step beyond each end it has: refused with its rule (exit status
// 2), or clamped with a warning. The refusal comes before any file is read.
TEST(OptionTable, ProgramsApplyEveryRowsRange) {
  int checked = 0;
  for (programkind which : {kCoder, kDecoder}) {
    for (const optionrow* r : rowsof(which)) {
      if (r->kind == optionkind::text) continue;
      for (double end : {r->lo, r->hi}) {
        // A step that %g still shows, so that the value given is really beyond.
        const double step = r->kind == optionkind::integer || std::fabs(end) >= 100 ? 1.0 : 0.01;
        const double beyond = end == r->lo ? end - step : end + step;
        if (!std::isfinite(beyond) || (r->zero && beyond == 0.0)) continue;
        const std::string value = r->kind == optionkind::integer
                                      ? std::to_string(static_cast<long long>(beyond))
                                      : formatted(beyond);
        const std::string option = "--" + std::string(r->name) + "=" + value;
        const e2e::Result out = e2e::run(
            program(which), {"/nonexistent/a", "/nonexistent/b", "/nonexistent/c", option});
        const bool clamps = beyond < r->lo ? r->clamplow : r->clamphigh;
        if (clamps) {
          const double used = beyond < r->lo ? r->lo : r->hi;
          EXPECT_NE(out.err.find("Warning: " + option + " is outside " + formatted(r->lo) + "..." +
                                 formatted(r->hi) + "; " + formatted(used) + " is used."),
                    std::string::npos)
              << option << ": " << out.err;
        } else {
          EXPECT_EQ(out.status, 2) << option;
          const std::string who = r->name == "f0min" || r->name == "f0max"
                                      ? std::string("--f0min and --f0max")
                                      : "--" + std::string(r->name);
          EXPECT_EQ(out.err, "Error: " + who + " must " + std::string(r->rule) + ".\n") << option;
        }
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 30);
}

TEST(OptionTable, FitsHonourOpenEndsZeroAndClamps) {
  struct Case {
    const char* name;
    programkind which;
    double value;
    optionfit fit;
    double after;
  };
  for (const Case& c : std::vector<Case>{{"alpha", kCoder, 0.99, optionfit::ok, 0.99},
                                         {"alpha", kCoder, 1.0, optionfit::refused, 1.0},
                                         {"alpha", kCoder, -1.0, optionfit::refused, -1.0},
                                         {"fs", kCoder, 0, optionfit::ok, 0},
                                         {"fs", kDecoder, 0, optionfit::refused, 0},
                                         {"fs", kCoder, 7999, optionfit::refused, 7999},
                                         {"f0acc", kCoder, 9, optionfit::clamped, 5},
                                         {"f0acc", kCoder, -1, optionfit::refused, -1},
                                         {"fpitch", kDecoder, 0.1, optionfit::clamped, 0.25},
                                         {"fwarp", kDecoder, -2, optionfit::clamped, -0.99},
                                         {"ccord", kCoder, 2001, optionfit::refused, 2001},
                                         {"lframe", kDecoder, std::nan(""), optionfit::refused, 0}}) {
    double v = c.value;
    EXPECT_EQ(fitoption(*findoption(c.name, c.which), v), c.fit) << c.name << " " << c.value;
    if (std::isfinite(c.value)) {
      EXPECT_EQ(v, c.after) << c.name;
    }
  }
}

// Each status, provoked through the vocoder unit, and its reason.
TEST(Statuses, EachCauseIsReportedAndWorded) {
  const double fs = 16000;
  std::vector<double> x(8000);
  for (size_t i = 0; i < x.size(); ++i) x[i] = 0.3 * std::sin(2 * 3.141592653589793 * 150 * i / fs);
  const uint32_t n = static_cast<uint32_t>(x.size());
  const analysisoptions good = analysisdefaults(fs);
  const uint32_t frames = framecount(n, good.lframe);
  // Room for the frames of the shortest shift used below (5 ms at 8 kHz).
  const uint32_t room = framecount(n, analysisdefaults(8000).lframe) + 10;
  std::vector<double> f0(room), fv(room), cc(room * 40);
  auto analyse = [&](double rate, const analysisoptions& o, uint32_t nframes) {
    std::vector<double> signal = x;
    randstate rng = randinit(1);
    return analysewaveform(signal.data(), n, rate, o, nframes, f0.data(), false, fv.data(),
                           cc.data(), rng, nullptr);
  };
  EXPECT_EQ(analyse(fs, good, frames), zubstatus::ok);
  EXPECT_EQ(analyse(4000, good, frames), zubstatus::badrate);
  analysisoptions bad = good;
  bad.ccmeth = 7;
  zubdiagnosis why;
  EXPECT_EQ(checkanalysis(bad, fs, &why), zubstatus::badoption);
  EXPECT_EQ(why.option, "ccmeth");
  EXPECT_EQ(analyse(fs, bad, frames), zubstatus::badoption);
  // No two whole lags between 100 and 100.5 Hz at 8 kHz for the cross-correlation tracker.
  analysisoptions narrow = analysisdefaults(8000);
  narrow.f0meth = 1;
  narrow.f0min = 100;
  narrow.f0max = 100.5;
  EXPECT_EQ(analyse(8000, narrow, framecount(n, narrow.lframe)), zubstatus::badpitchrange);
  narrow.f0meth = 0;
  EXPECT_EQ(analyse(8000, narrow, framecount(n, narrow.lframe)), zubstatus::ok);
  EXPECT_EQ(analyse(fs, good, frames + 1), zubstatus::tooshort);

  // Synthesis of the analysis, then of damaged streams and into a short buffer.
  ASSERT_EQ(analyse(fs, good, frames), zubstatus::ok);
  std::vector<double> lf0(f0.begin(), f0.begin() + frames);
  hztologf0(frames, lf0.data());
  const synthesisplan plan = plansynthesis(synthesisdefaults(fs));
  ASSERT_EQ(plan.status, zubstatus::ok);
  const uint32_t nout = outputlength(plan.shift, frames);
  std::vector<double> out(nout);
  auto synthesise = [&](std::vector<double> l, std::vector<double> c, uint32_t length) {
    return synthesisewaveform(l.data(), c.data(), fv.data(), frames, 39, fs, plan.shift, plan.alpha,
                              plan.options, out.data(), length);
  };
  EXPECT_EQ(synthesise(lf0, cc, nout), zubstatus::ok);
  EXPECT_EQ(synthesise(lf0, cc, nout - 1), zubstatus::toolong);
  std::vector<double> damaged = cc;
  damaged[5 * 40 + 3] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(synthesise(lf0, damaged, nout), zubstatus::badstream);
  std::vector<double> hz = lf0;
  logf0tohz(frames, hz.data());  // Hz where log-f0 belongs
  EXPECT_EQ(synthesise(hz, cc, nout), zubstatus::badstream);

  // Each status has a reason of its own.
  const zubstatus all[] = {
      zubstatus::ok,       zubstatus::badrate,   zubstatus::badoption, zubstatus::badpitchrange,
      zubstatus::tooshort, zubstatus::badstream, zubstatus::toolong,   zubstatus::outofmemory,
      zubstatus::cancelled, zubstatus::badsamples};
  std::set<std::string> reasons;
  for (zubstatus s : all) reasons.insert(statusreason(s));
  EXPECT_EQ(reasons.size(), std::size(all));
  EXPECT_STREQ(statusreason(zubstatus::outofmemory), "not enough memory");
}

TEST(Statuses, ProgramsReportTheCause) {
  const std::string wav = std::string(ZUB_TEST_DATA_DIR) + "/cards_001.wav";
  const e2e::Result narrow =
      e2e::run(program(kCoder), {wav, "/tmp/zub_status.lf0", "/tmp/zub_status.cc", "--f0meth=1",
                              "--f0min=100", "--f0max=100.5", "--fs=8000"});
  EXPECT_EQ(narrow.status, 1);
  EXPECT_EQ(narrow.err, "Error: could not analyse " + wav + ": " +
                            statusreason(zubstatus::badpitchrange) + ".\n");
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP()
      << "an address-space limit and the address sanitizer's shadow memory exclude each other";
#else
  // A workspace that cannot be allocated, under an address-space limit of 60 MB.
  const e2e::Result starved =
      e2e::run("sh", {"-c", "ulimit -v 60000; exec \"$0\" \"$@\"", program(kCoder), wav,
                      "/tmp/zub_status.lf0", "/tmp/zub_status.cc", "--ccord=2000", "--ccmeth=0"});
  EXPECT_EQ(starved.status, 1);
  EXPECT_EQ(starved.err, "Error: not enough memory to analyse " + wav + ".\n");
#endif
}

// Programs and binding include the vocoder's header and the file and command-line units,
// never a signal-processing unit of their own choosing.
TEST(Structure, ProgramsAndBindingGoThroughTheVocoder) {
  const std::set<std::string> allowed = {"vocoder.h",    "audiofile.h",   "fdoubleio.h",
                                         "wavm1616io.h", "description.h", "cli.h",
                                         "paramread.h",  "coder.h",       "decoder.h"};
  const std::regex include(R"re(#include "([^"]+)")re");
  for (const char* file :
       {"/src/coder/main.cpp", "/src/coder/coder.cpp", "/src/decoder/main.cpp",
        "/src/decoder/decoder.cpp", "/src/cli/cli.cpp", "/src/cli/cli.h", "/python/src/core.cpp"}) {
    const std::string text = readtext(kSource + file);
    ASSERT_FALSE(text.empty()) << file;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), include);
         it != std::sregex_iterator(); ++it)
      EXPECT_EQ(allowed.count((*it)[1]), 1u) << file << " includes " << (*it)[1];
  }
}
