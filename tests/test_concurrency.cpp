// The library called from several threads at once gives what serial calls give: it keeps no
// global state (each analysis and synthesis owns its random generator). Built once with
// -fsanitize=thread as well (see the README's Python section for the command).
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "audiofile.h"
#include "ccanalysis.h"
#include "pitchanalysis.h"
#include "vocoder.h"
#include "wavm1616io.h"
#include "windowing.h"

using namespace zub;

namespace {

struct Result {
  std::vector<double> f0, fv, cc, out;
};

Result job(const std::vector<double>& signal, uint8_t method) {
  Result r;
  std::vector<double> x = signal;
  const uint32_t n = static_cast<uint32_t>(x.size());
  const uint32_t nframes = static_cast<uint32_t>(getnumanalysisframes(n, 80, 0));
  analysisoptions o = analysisdefaults(16000);
  o.ccmeth = method;
  o.f0acc = method == 0 ? 1 : 0;
  r.f0.resize(nframes);
  r.fv.resize(nframes);
  r.cc.resize(nframes * 40);
  randstate rng = randinit(1);
  EXPECT_EQ(analysewaveform(x.data(), n, 16000, o, nframes, r.f0.data(), false, r.fv.data(),
                            r.cc.data(), rng, nullptr),
            zubstatus::ok);
  std::vector<double> lf0 = r.f0, cc = r.cc;
  f02logf0(nframes, lf0.data());
  r.out.resize(getwaveformlength(80, nframes));
  synthesisoptions s;
  s.ccalpha = 0.42;
  s.fpitch = 1.2;
  EXPECT_EQ(synthesisewaveform(lf0.data(), cc.data(), r.fv.data(), nframes, 39, 16000, 80, 0.42, s,
                               r.out.data(), static_cast<uint32_t>(r.out.size())),
            zubstatus::ok);
  return r;
}

TEST(Concurrency, ThreadsGiveTheSerialResults) {
  std::vector<std::vector<double>> signals;
  for (const char* name : {"cards_001.wav", "librivox_0930.wav"}) {
    std::vector<double> x;
    ASSERT_GT(wavreadm1616(std::string(ZUB_TEST_DATA_DIR) + "/" + name, x), 0u);
    for (size_t i = 2000; i < 5000; ++i) x[i] = 0.0;  // digital silence: the fill draws too
    signals.push_back(x);
  }
  const int jobs = 8;
  std::vector<Result> serial;
  for (int i = 0; i < jobs; ++i) serial.push_back(job(signals[i % 2], static_cast<uint8_t>(i % 3)));
  std::vector<Result> concurrent(jobs);
  std::vector<std::thread> threads;
  for (int i = 0; i < jobs; ++i)
    threads.emplace_back(
        [&, i] { concurrent[i] = job(signals[i % 2], static_cast<uint8_t>(i % 3)); });
  for (auto& t : threads) t.join();
  for (int i = 0; i < jobs; ++i) {
    EXPECT_EQ(concurrent[i].f0, serial[i].f0) << i;
    EXPECT_EQ(concurrent[i].fv, serial[i].fv) << i;
    EXPECT_EQ(concurrent[i].cc, serial[i].cc) << i;
    EXPECT_EQ(concurrent[i].out, serial[i].out) << i;
  }
}

}  // namespace

TEST(Concurrency, AudioFilesReadOnThreadsGiveEachItsOwnReason) {
  // Good files and files that fail in different ways, read at once from several threads:
  // each call reports its own file's outcome.
  const std::string data = ZUB_TEST_DATA_DIR;
  struct Case {
    std::string path, reason;
    uint32_t samples;
  };
  std::vector<double> good;
  const uint32_t n = wavreadm1616(data + "/cards_001.wav", good);
  ASSERT_GT(n, 0u);
  const std::vector<Case> cases = {
      {data + "/cards_001.wav", "", n},
      {data + "/malformed/empty.wav", "an empty file", 0},
      {data + "/malformed/flac_garbage.flac",
       "malformed or of an unknown encoding (libsndfile: File contains data in an "
       "unimplemented format)",
       0},
      {data + "/malformed/not_riff.wav",
       "malformed or of an unknown encoding (libsndfile: Error in WAV/W64/RF64 file. Malformed "
       "'fmt ' chunk)",
       0},
      {data + "/README.md", "not an audio file of a known format", 0},
  };
  std::vector<int> wrong(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 40; ++round) {
        const Case& c = cases[(t + round) % cases.size()];
        std::vector<double> x;
        zub::audioinfo info;
        std::string reason;
        const uint32_t got = zub::audioread(c.path, 0, x, info, reason);
        if (got != c.samples || (got == 0 && reason != c.reason)) ++wrong[t];
      }
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(wrong[t], 0) << t;
}
