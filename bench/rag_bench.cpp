// RAG orchestration: a cache hit (key, two SHA-256 digests, the read, 15 records rebuilt) beside
// its floor (the two digests and the read alone).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/foundation/cache/memory.hpp"
#include "korvel/host/ids.hpp"
#include "korvel/rag/cache.hpp"

namespace {

namespace async = korvel::async;
namespace rag = korvel::rag;
namespace cache = korvel::foundation::cache;

rag::CandidatePtr make_candidate(std::string document_id, std::string source_id, double score) {
  return std::make_shared<rag::RetrievalCandidate>(
      rag::RetrievalCandidate{.content = "A passage about " + document_id + " and its context.",
                              .score = score,
                              .source_id = std::move(source_id),
                              .document_id = std::move(document_id),
                              .metadata = {{"page", 3}}});
}

// ---- Result cache ----

// Three providers of five candidates each.
rag::CandidatesByProvider fifteen_candidates() {
  rag::CandidatesByProvider found;
  for (const char* provider : {"knowledge", "web", "notes"}) {
    std::vector<rag::CandidatePtr> list;
    for (int at = 0; at < 5; ++at) {
      list.push_back(make_candidate(std::string(provider) + "-" + std::to_string(at), provider,
                                    1.0 - at * 0.1));
    }
    found.insert_or_assign(provider, std::move(list));
  }
  return found;
}

async::Task<rag::CandidatesByProvider> unreachable_retrieval() {
  throw korvel::RuntimeError("a cache hit must not retrieve");
  co_return rag::CandidatesByProvider{};
}

async::Task<void> cache_hits(benchmark::State& state) {
  auto memory = std::make_shared<cache::MemoryCache>();
  const rag::RAGCacheIntegration integration(memory);
  const std::string query = "what does the X200 warranty cover after the first year";
  const rag::RAGCacheRequest request{.top_k = 5, .tenant = "acme"};
  co_await memory->set(rag::RAGCacheIntegration::make_key(query, request),
                       rag::candidates_to_value(fifteen_candidates()));
  for (auto _ : state) {
    rag::CandidatesByProvider found =
        co_await integration.get_or_retrieve(query, unreachable_retrieval, request);
    benchmark::DoNotOptimize(found.size());
  }
}

void BM_RagCacheHit(benchmark::State& state) { async::run(cache_hits(state)); }
BENCHMARK(BM_RagCacheHit)->Unit(benchmark::kMicrosecond);

// The floor of a hit: the two digests and the read, without the JSON text or the rebuild.
async::Task<void> digests_and_read(benchmark::State& state) {
  auto memory = std::make_shared<cache::MemoryCache>();
  const std::string key = rag::RAGCacheIntegration::make_key("q", {});
  co_await memory->set(key, rag::candidates_to_value(fifteen_candidates()));
  for (auto _ : state) {
    benchmark::DoNotOptimize(korvel::sha256_hex("acme"));
    benchmark::DoNotOptimize(korvel::sha256_hex(
        R"({"policy": null, "query": "what does the X200 warranty cover after the first year", "top_k": 5})"));
    cache::CachedValue hit = co_await memory->get(key);
    benchmark::DoNotOptimize(hit.get());
  }
}

void BM_RagCacheHitFloor(benchmark::State& state) { async::run(digests_and_read(state)); }
BENCHMARK(BM_RagCacheHitFloor)->Unit(benchmark::kMicrosecond);

}  // namespace
