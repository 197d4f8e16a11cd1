// Memory relevance hot paths: composite scoring of a candidate set, the selection gate, the
// hybrid compressor, PII masking and the contradiction signal.
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "korvel/async/default_event_loop.hpp"
#include "korvel/memory/clock.hpp"
#include "korvel/memory/compressor/compressor.hpp"
#include "korvel/memory/contradiction.hpp"
#include "korvel/memory/pii.hpp"
#include "korvel/memory/scoring.hpp"
#include "korvel/memory/selection.hpp"

namespace {

using namespace korvel;
using namespace korvel::memory;

std::string words(std::mt19937& rng, int count) {
  static const std::vector<std::string> vocabulary = [] {
    std::vector<std::string> v;
    for (int i = 0; i < 2000; ++i) v.push_back("w" + std::to_string(i * 7919 % 100003));
    return v;
  }();
  std::uniform_int_distribution<std::size_t> pick(0, vocabulary.size() - 1);
  std::string out;
  for (int i = 0; i < count; ++i) {
    if (i) out += ' ';
    out += vocabulary[pick(rng)];
  }
  return out;
}

std::vector<RetrievalResult> results(std::size_t n) {
  std::mt19937 rng(7);
  std::vector<RetrievalResult> out(n);
  const host::Timestamp now = memory_now();
  std::string first;
  for (std::size_t i = 0; i < n; ++i) {
    std::string content = words(rng, 16 + static_cast<int>(i % 5));
    if (i == 0) first = content;
    out[i].entry = share_record({.id = "m" + std::to_string(i),
                                 .content = i % 7 == 0 ? first : std::move(content),
                                 .created_at = now.minus_ms(static_cast<double>(i) * 3600e3)});
    out[i].score = 1.0 / static_cast<double>(i + 1);
  }
  return out;
}

// Fits the keyword statistics on `n` candidates, then scores each. `fresh`: a new scorer every
// time, so the fit tokenizes every content; otherwise one scorer refits on the same candidates,
// which reuses its token caches and statistics.
void composite_fit_score(benchmark::State& state, bool fresh) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::vector<RetrievalResult> hits = results(n);
  std::vector<Scorable> views;
  for (const auto& hit : hits) views.push_back(Scorable::of(*hit.entry));
  std::mt19937 rng(11);
  const MemoryPlan plan{.query = words(rng, 4), .entities = {"w7919"}, .concepts = {"w15838"}};
  CompositeScorer kept;
  for (auto _ : state) {
    CompositeScorer new_scorer;
    CompositeScorer& scorer = fresh ? new_scorer : kept;
    scorer.fit(plan, views);
    double total = 0.0;
    for (const Scorable& view : views) total += scorer.score(plan, view).first;
    benchmark::DoNotOptimize(total);
  }
}

void BM_CompositeFitScore(benchmark::State& state) { composite_fit_score(state, true); }
BENCHMARK(BM_CompositeFitScore)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_CompositeRefitScore(benchmark::State& state) { composite_fit_score(state, false); }
BENCHMARK(BM_CompositeRefitScore)->Arg(10000)->Unit(benchmark::kMillisecond);

class ScoreModel : public MemoryDecisionModel {
 public:
  double score(std::span<const double> features) const override { return features[0] - 0.01; }
  std::vector<std::string> feature_names() const override {
    return {FEATURE_NAMES.begin(), FEATURE_NAMES.end()};
  }
  std::string type_name() const override { return "ScoreModel"; }
};

void BM_SelectWithFeatures(benchmark::State& state) {
  const std::vector<RetrievalResult> hits = results(static_cast<std::size_t>(state.range(0)));
  const SelectionGate gate(std::make_shared<ScoreModel>());
  for (auto _ : state) benchmark::DoNotOptimize(gate.select_with_features(hits, 10));
}
BENCHMARK(BM_SelectWithFeatures)->Arg(200)->Unit(benchmark::kMicrosecond);

void BM_CompressHybrid(benchmark::State& state) {
  const std::vector<RetrievalResult> hits = results(static_cast<std::size_t>(state.range(0)));
  HybridCompression hybrid;
  // One loop for the whole run: starting a loop is not part of compressing.
  async::DefaultEventLoop loop;
  for (auto _ : state) {
    std::vector<RetrievalResult> input = hits;
    // Timed by hand: pausing the benchmark's timers reads the process CPU clock, a system call
    // that costs about a microsecond, which would be counted into every compression.
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(loop.run_until_complete(hybrid.compress(std::move(input), 500)));
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}
BENCHMARK(BM_CompressHybrid)->Arg(200)->Unit(benchmark::kMicrosecond)->UseManualTime();

void BM_PiiMask(benchmark::State& state) {
  const std::string chunk =
      "Contact ada@example.org or +6281234567890 about NIK 3201001234567890, card 4111 1111 1111 "
      "1111, npwp 01.234.567.8-901.234, api_key: abcdefghijklmnopqrstuvwx, AKIAABCDEFGHIJKLMNOP, "
      "Bearer eyJhbGciOiJIUzI1.eyJzdWIiOiIxMjM0.sig and eyJhbGciOiJIUzI1.eyJzdWIiOiIxMjM0.sig "
      "plus ordinary prose that mentions nothing private at all, café, naïve. ";
  std::string text;
  while (text.size() < 10 * 1024) text += chunk;
  const PIIDetector detector;
  for (auto _ : state) benchmark::DoNotOptimize(detector.mask(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_PiiMask)->Unit(benchmark::kMicrosecond);

void BM_ContradictionSignal(benchmark::State& state) {
  std::mt19937 rng(3);
  const std::string a = words(rng, 29) + " not";
  const std::string b = words(rng, 30);
  std::normal_distribution<double> normal;
  std::vector<double> ea(384), eb(384);
  for (std::size_t i = 0; i < 384; ++i) {
    ea[i] = normal(rng);
    eb[i] = ea[i] + 0.1 * normal(rng);
  }
  set_negation_vocabulary({"not", "never"});
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        contradiction_signal(a, b, std::span<const double>(ea), std::span<const double>(eb)));
  }
}
BENCHMARK(BM_ContradictionSignal)->Unit(benchmark::kMicrosecond);

}  // namespace
