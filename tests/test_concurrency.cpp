// The library called from several threads at once gives what serial calls give: it keeps no
// global state (each analysis and synthesis owns its random generator). Built once with
// -fsanitize=thread as well (see the README's Python section for the command).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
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

// What one run of the chain yields. The test compares the four vectors exactly, without a
// tolerance, so even a last-digit difference between a serial and a threaded run shows.
struct Result {
  std::vector<double> f0, fv, cc, out;
};

// Analyses the signal, then resynthesises it from its own streams. Apart from the const input,
// everything it works on is local, so several threads may run it on the same signal. The checks
// inside are EXPECT because gtest's ASSERT returns without a value, which a function returning
// Result does not allow.
Result job(const std::vector<double>& signal, uint8_t method) {
  Result r;
  // The caller's signal is shared between jobs, so the analysis is given a private copy.
  std::vector<double> x = signal;
  const uint32_t n = static_cast<uint32_t>(x.size());
  const uint32_t nframes = static_cast<uint32_t>(getnumanalysisframes(n, 80, 0));
  analysisoptions o = analysisdefaults(16000);
  o.ccmeth = method;
  o.f0acc = method == 0 ? 1 : 0;
  r.f0.resize(nframes);
  r.fv.resize(nframes);
  // Each frame takes 40 values, coefficients 0 to 39, to match the order of 39 passed to the
  // synthesis below; frame k starts at k * 40.
  r.cc.resize(nframes * 40);
  // The fixed seed makes the random draws repeat from run to run. Without it, or with one
  // generator shared by the threads, the comparison would fail for reasons of draw order alone.
  randstate rng = randinit(1);
  EXPECT_EQ(analysewaveform(x.data(), n, 16000, o, nframes, r.f0.data(), false, r.fv.data(),
                            r.cc.data(), rng, nullptr),
            zubstatus::ok);
  // The conversion to log works in place, so it is done on a copy and r.f0 keeps what the analysis
  // gave.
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

// Runs eight jobs one after the other for reference, then the same eight at once. Signal i % 2 and
// method i % 3 together cover all six pairs in jobs 0 to 5; jobs 6 and 7 repeat the inputs of 0
// and 1, so equal work also overlaps.
TEST(Concurrency, ThreadsGiveTheSerialResults) {
  std::vector<std::vector<double>> signals;
  for (const char* name : {"cards_001.wav", "librivox_0930.wav"}) {
    std::vector<double> x;
    ASSERT_GT(wavreadm1616(std::string(ZUB_TEST_DATA_DIR) + "/" + name, x), 0u);
    // The loop writes by index, so both recordings must hold at least 5000 samples.
    for (size_t i = 2000; i < 5000; ++i) x[i] = 0.0;  // digital silence: the fill draws too
    signals.push_back(x);
  }
  const int jobs = 8;
  std::vector<Result> serial;
  for (int i = 0; i < jobs; ++i) serial.push_back(job(signals[i % 2], static_cast<uint8_t>(i % 3)));
  // Sized before any thread starts: each thread assigns only its own element and the vector never
  // reallocates, so no lock is needed.
  std::vector<Result> concurrent(jobs);
  std::vector<std::thread> threads;
  for (int i = 0; i < jobs; ++i)
    threads.emplace_back(
        [&, i] { concurrent[i] = job(signals[i % 2], static_cast<uint8_t>(i % 3)); });
  // Joining must come before the comparison, which reads what the threads wrote.
  for (auto& t : threads) t.join();
  for (int i = 0; i < jobs; ++i) {
    EXPECT_EQ(concurrent[i].f0, serial[i].f0) << i;
    EXPECT_EQ(concurrent[i].fv, serial[i].fv) << i;
    EXPECT_EQ(concurrent[i].cc, serial[i].cc) << i;
    EXPECT_EQ(concurrent[i].out, serial[i].out) << i;
  }
}

// A long call stops once its caller's flag is set, from the start or from another thread
// during the work, in every stage that runs frame by frame, and the same call with a flag
// never set gives the results of a call without one.
TEST(Concurrency, ACancelFlagStopsEveryLongCall) {
  std::vector<double> one;
  ASSERT_GT(wavreadm1616(std::string(ZUB_TEST_DATA_DIR) + "/librivox_0930.wav", one), 0u);
  // Whole copies are appended until there are at least 960000 samples, so the length may pass a
  // minute by less than one recording.
  std::vector<double> x;  // a minute of speech: seconds of work, far more than the 20 ms wait
  while (x.size() < 60 * 16000) x.insert(x.end(), one.begin(), one.end());
  const uint32_t n = static_cast<uint32_t>(x.size()), frames = framecount(n, 80);
  // Flat made-up tracks let a stage run without the results of the one before it.
  std::vector<double> f0(frames, 120.0), fv(frames, 4000.0), cc(frames * 40, 0.0), lf0(frames);
  std::vector<double> out(outputlength(80, frames));
  for (uint32_t k = 0; k < frames; ++k) cc[k * 40] = -3.0;
  std::vector<double> signal;
  analysisoptions o = analysisdefaults(16000);
  synthesisoptions so;
  so.ccalpha = 0.42;
  using Call = std::function<zubstatus(const cancelflag*)>;
  // Wraps each stage in one signature so that the loop below can treat them alike. The lambdas
  // share the buffers above by reference and each runs twice, so an entry that needs a known input
  // sets it again itself.
  const std::vector<std::pair<const char*, Call>> calls = {
      {"analysis", [&](const cancelflag* c) {
         randstate rng = randinit(1);
         signal = x;
         return analysewaveform(signal.data(), n, 16000, o, frames, f0.data(), false, fv.data(),
                                cc.data(), rng, nullptr, c);
       }},
      {"tracker 0", [&](const cancelflag* c) {
         return trackpitch(0, x.data(), n, 16000, 80, frames, 60, 500, f0.data(), c);
       }},
      {"tracker 1", [&](const cancelflag* c) {
         return trackpitch(1, x.data(), n, 16000, 80, frames, 60, 500, f0.data(), c);
       }},
      {"refinement", [&](const cancelflag* c) {
         // The tracker entries write to this same f0 and are cancelled midway, so the refinement
         // gets a fresh flat track within its 60 to 500 range.
         std::fill(f0.begin(), f0.end(), 120.0);
         return refinetrackedpitch(1, x.data(), n, 16000, 80, frames, 60, 500, 2, f0.data(),
                                   nullptr, c);
       }},
      {"voicing", [&](const cancelflag* c) {
         return voicingstage(x.data(), n, 16000, 80, frames, f0.data(), fv.data(), c);
       }},
      {"cepstra", [&](const cancelflag* c) {
         return cepstrumstage(x.data(), n, 16000, 80, frames, f0.data(), 39, 2, 0.42, cc.data(), c);
       }},
      {"synthesis", [&](const cancelflag* c) {
         for (uint32_t k = 0; k < frames; ++k) lf0[k] = std::log(120.0);
         std::vector<double> c2(frames * 40, 0.0);
         for (uint32_t k = 0; k < frames; ++k) c2[k * 40] = -3.0;
         return synthesisewaveform(lf0.data(), c2.data(), nullptr, frames, 39, 16000, 80, 0.42, so,
                                   out.data(), static_cast<uint32_t>(out.size()), c);
       }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    // Both flags are new for each stage; a flag left set would cancel the next call at once.
    cancelflag set{true}, later{false};
    EXPECT_EQ(call(&set), zubstatus::cancelled);
    std::thread canceller([&later] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      later.store(true);
    });
    // EXPECT, not ASSERT: an early return here would destroy a thread not yet joined, which ends
    // the program. The join also keeps the flag alive until the other thread has stored to it.
    EXPECT_EQ(call(&later), zubstatus::cancelled);
    canceller.join();
  }
  // A flag never set changes nothing.
  std::vector<double> withflag(frames), without(frames);
  cancelflag never{false};
  ASSERT_EQ(trackpitch(1, x.data(), n, 16000, 80, frames, 60, 500, withflag.data(), &never),
            zubstatus::ok);
  ASSERT_EQ(trackpitch(1, x.data(), n, 16000, 80, frames, 60, 500, without.data()), zubstatus::ok);
  EXPECT_EQ(withflag, without);
}

}  // namespace

TEST(Concurrency, AudioFilesReadOnThreadsGiveEachItsOwnReason) {
  // Good files and files that fail in different ways, read at once from several threads:
  // each call reports its own file's outcome.
  const std::string data = ZUB_TEST_DATA_DIR;
  // The expected outcome for one path. The reason is compared only when no samples are read, so it
  // stays empty for the good file.
  struct Case {
    std::string path, reason;
    uint32_t samples;
  };
  std::vector<double> good;
  // The count from the other reader is the reference, so both readers must agree on this file's
  // length.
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
  // One counter per thread, checked only after the joins, so the threads share no counter.
  std::vector<int> wrong(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 40; ++round) {
        // Neighbouring threads start on different files: thread 0 on case 0, thread 1 on case 1.
        // With five cases, 40 rounds take each thread through every case eight times.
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
