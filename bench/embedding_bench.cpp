// The TF-IDF embedder (embedding a 1 KB text with 128 dimensions; fitting 10,000 texts of about
// 50 words), the memory tokenizer on 1 MB of ASCII and of mixed-script text, one cosine score of
// 384-dimension vectors with the candidate's norm given, and a batch of 100 vectors of 768
// dimensions fetched from the loopback embedContent peer.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/embedding/gemini.hpp"
#include "korvel/embedding/tfidf.hpp"
#include "korvel/host/json.hpp"
#include "korvel/memory/text.hpp"
#include "peers/generate_content_peer.hpp"

namespace {

using korvel::embedding::GeminiEmbedding;
using korvel::embedding::TFIDFEmbedding;

// Words drawn from a 2,000-word vocabulary with a skewed (Zipf-like) frequency.
std::string random_text(std::mt19937_64& random, std::size_t bytes, bool mixed) {
  static const char* const kMixed[] = {"caf\u00e9", "\u00fcber", "\u0441\u043b\u043e\u0432\u043e",
                                       "\u6f22\u5b57\u8a9e", "na\u00efve"};
  std::geometric_distribution<int> rank(0.01);
  std::string text;
  while (text.size() < bytes) {
    const int r = rank(random) % 2000;
    if (mixed && r % 4 == 0) {
      text += kMixed[r % 5];
    } else {
      text += "w" + std::to_string(r);
    }
    text += (r % 11 == 0) ? ", " : " ";
  }
  return text;
}

korvel::async::Task<void> embed_loop(benchmark::State& state, TFIDFEmbedding& model,
                                     std::string text) {
  for (auto _ : state) {
    std::vector<double> vector = co_await model.embed(text);
    benchmark::DoNotOptimize(vector.data());
  }
}

void BM_TfidfEmbed(benchmark::State& state) {
  std::mt19937_64 random(1);
  std::vector<std::string> corpus;
  for (int i = 0; i < 1000; ++i) corpus.push_back(random_text(random, 300, false));
  TFIDFEmbedding model(128);
  korvel::async::run(model.fit(corpus));
  const std::string text = random_text(random, 1024, false);
  korvel::async::run(embed_loop(state, model, text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_TfidfEmbed);

void BM_TfidfFit(benchmark::State& state) {
  std::mt19937_64 random(2);
  std::vector<std::string> corpus;
  std::size_t bytes = 0;
  for (int i = 0; i < 10'000; ++i) {
    corpus.push_back(random_text(random, 300, false));  // about 50 words
    bytes += corpus.back().size();
  }
  for (auto _ : state) {
    TFIDFEmbedding model(128);
    korvel::async::run(model.fit(corpus));
    benchmark::DoNotOptimize(model.vocab().data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_TfidfFit)->Unit(benchmark::kMillisecond);

void BM_MemoryTokenize(benchmark::State& state) {
  std::mt19937_64 random(3);
  const std::string text = random_text(random, 1 << 20, state.range(0) != 0);
  for (auto _ : state) {
    auto tokens = korvel::memory::tokenize(text);
    benchmark::DoNotOptimize(tokens.data());
  }
  state.SetLabel(state.range(0) != 0 ? "mixed" : "ascii");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_MemoryTokenize)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_CosineScorer384(benchmark::State& state) {
  std::mt19937_64 random(4);
  std::normal_distribution<double> normal;
  std::vector<double> query(384), candidate(384);
  for (std::size_t i = 0; i < 384; ++i) {
    query[i] = normal(random);
    candidate[i] = normal(random);
  }
  const korvel::memory::CosineScorer scorer(query);
  const double norm = korvel::memory::vector_norm(candidate);
  for (auto _ : state) {
    benchmark::DoNotOptimize(scorer.score(candidate, norm));
  }
}
BENCHMARK(BM_CosineScorer384);

korvel::async::Task<void> batch_loop(benchmark::State& state, GeminiEmbedding& embedder,
                                     std::vector<std::string> texts) {
  for (auto _ : state) {
    auto vectors = co_await embedder.batch(texts);
    benchmark::DoNotOptimize(vectors.data());
  }
}

// 100 texts of 768 dimensions from the loopback peer; throughput counts the reply's bytes.
void BM_EmbedBatchLoopback(benchmark::State& state) {
  std::mt19937_64 random(5);
  std::normal_distribution<double> normal;
  korvel::Value embeddings = korvel::Value::array();
  for (int t = 0; t < 100; ++t) {
    korvel::Value values = korvel::Value::array();
    for (int d = 0; d < 768; ++d) values.push_back(normal(random) * 0.05);
    embeddings.push_back(korvel::Value{{"values", std::move(values)}});
  }
  const std::string reply =
      korvel::json_dumps(korvel::Value{{"embeddings", std::move(embeddings)}});
  korvel::test_support::peers::GenerateContentPeer peer("bench-key");
  peer.forget_requests();
  peer.answer_always({.body = reply});
  GeminiEmbedding embedder({.api_key = "bench-key", .base_url = peer.base_url()});
  std::vector<std::string> texts(100, "a short text to embed");
  korvel::async::run(batch_loop(state, embedder, texts));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * reply.size()));
}
BENCHMARK(BM_EmbedBatchLoopback)->Unit(benchmark::kMillisecond);

}  // namespace
