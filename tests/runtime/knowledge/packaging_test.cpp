#include <gtest/gtest.h>

#include "korvel/runtime/knowledge/citation.hpp"
#include "korvel/runtime/knowledge/observability.hpp"
#include "korvel/runtime/knowledge/packaging.hpp"

namespace korvel::runtime::knowledge {
namespace {

using contracts::KnowledgeChunk;

KnowledgeChunk chunk_of(std::size_t characters, const std::string& id = "c") {
  return {.id = id, .content = std::string(characters, 'x'), .source_id = "s"};
}

TEST(PackagingTest, EstimateCountsCodePoints) {
  const std::vector<std::pair<std::string, std::int64_t>> cases{
      {"", 1},
      {"abc", 1},
      {"abcd", 1},
      {std::string(7, 'x'), 1},
      {std::string(8, 'x'), 2},
      {std::string(11, 'x'), 2},
      {std::string(12, 'x'), 3},
      {std::string(4003, 'x'), 1000},
      {"éééééééé", 2},  // sixteen bytes, eight characters
  };
  ContextPackagerImpl packager;
  for (const auto& [text, tokens] : cases) {
    SCOPED_TRACE(text.size());
    EXPECT_EQ(packager.estimate_tokens(text), tokens);
    EXPECT_EQ(TokenEstimator().estimate(text), tokens);
  }
  EXPECT_EQ(packager.name(), "default");
}

TEST(PackagingTest, FirstFitSkipsAChunkThatDoesNotFitAndGoesOn) {
  ContextPackagerImpl packager;
  auto [taken, used] =
      packager.package({chunk_of(400, "a"), chunk_of(4000, "b"), chunk_of(40, "c")}, 150);
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0].id, "a");
  EXPECT_EQ(taken[1].id, "c");
  EXPECT_EQ(used, 110);

  auto [exact, exact_used] = packager.package({chunk_of(40), chunk_of(60), chunk_of(0)}, 26);
  EXPECT_EQ(exact.size(), 3u);  // 10 + 15 + 1: equality fits
  EXPECT_EQ(exact_used, 26);
  for (std::int64_t budget : {0, -5}) {
    auto [none, none_used] = packager.package({chunk_of(0)}, budget);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(none_used, 0);
  }
}

struct CountingEstimator : TokenEstimator {
  mutable int calls = 0;
  std::int64_t estimate(std::string_view) const override {
    ++calls;
    return 5;
  }
};

TEST(PackagingTest, AGivenEstimatorServesBothOperations) {
  auto estimator = std::make_shared<CountingEstimator>();
  ContextPackagerImpl packager(estimator);
  EXPECT_EQ(packager.estimate_tokens(std::string(400, 'x')), 5);
  auto [taken, used] = packager.package({chunk_of(1), chunk_of(1), chunk_of(1)}, 10);
  EXPECT_EQ(taken.size(), 2u);
  EXPECT_EQ(used, 10);
  EXPECT_EQ(estimator->calls, 4);  // one per chunk, the skipped one included
}

TEST(CitationTest, NamesTheSourceAndPositionOnly) {
  CitationGeneratorImpl generator;
  KnowledgeChunk chunk{.id = "c1",
                       .content = "text",
                       .source_id = "doc",
                       .source_title = "",
                       .chunk_index = 0,
                       .score = 0.7,
                       .metadata = {{"page", 3}, {"url", "https://x"}}};
  const contracts::Citation plain = generator.generate(chunk);
  EXPECT_EQ(plain, (contracts::Citation{.source_id = "doc", .source_title = "", .chunk_index = 0}));
  EXPECT_EQ(plain.format, "inline");
  EXPECT_FALSE(plain.page || plain.section || plain.url || plain.accessed_at);
  EXPECT_EQ(generator.generate(chunk, "bibtex").format, "bibtex");
  EXPECT_EQ(generator.name(), "default");
}

TEST(ObservabilityTest, CountsUsageAndAverages) {
  KnowledgeObservability stats;
  EXPECT_EQ(stats.get_stats(), (Value{{"total_retrievals", 0},
                                      {"avg_latency_ms", 0.0},
                                      {"cache_hits", 0},
                                      {"cache_misses", 0},
                                      {"cache_hit_rate", 0.0},
                                      {"fallback_usage", 0},
                                      {"circuit_breaker_trips", 0},
                                      {"strategy_usage", Value::object()},
                                      {"reranker_usage", Value::object()},
                                      {"avg_chunks_returned", 0.0}}));
  for (int i = 0; i < 3; ++i) stats.record_cache_hit();
  EXPECT_EQ(stats.get_stats()["cache_hit_rate"], 1.0);
  EXPECT_EQ(stats.get_stats()["total_retrievals"], 0);

  stats.record_retrieval({.strategy_used = "Hybrid", .chunks_returned = 1, .latency_ms = 3.0});
  stats.record_retrieval({.strategy_used = "hybrid",
                          .reranker_used = "rrf",
                          .chunks_returned = 2,
                          .cache_hit = true,
                          .fallback_used = true});
  stats.record_retrieval(contracts::KnowledgeRetrievalResult{
      .chunks = {chunk_of(1)}, .total_chunks = 2, .query = "q", .latency_ms = 6.0});
  stats.record_fallback("semantic", "keyword");
  stats.record_circuit_breaker_trip("semantic");
  const Value seen = stats.get_stats();
  EXPECT_EQ(seen["total_retrievals"], 3);
  EXPECT_EQ(seen["avg_latency_ms"], 3.0);
  EXPECT_EQ(seen["avg_chunks_returned"], 5.0 / 3.0);
  EXPECT_EQ(seen["cache_hits"], 4);
  EXPECT_EQ(seen["cache_misses"], 2);  // the converted result counts as a miss
  EXPECT_EQ(seen["fallback_usage"], 2);
  EXPECT_EQ(seen["circuit_breaker_trips"], 1);
  EXPECT_EQ(seen["strategy_usage"], (Value{{"Hybrid", 1}, {"hybrid", 1}}));
  EXPECT_EQ(seen["reranker_usage"], (Value{{"rrf", 1}}));
  EXPECT_EQ(stats.retrievals().back().chunks_returned, 2);  // total_chunks, not the list
  stats.record_retrieval(KnowledgeRetrievalRecord{.strategy_used = "keyword"});
  EXPECT_EQ(seen["strategy_usage"].size(), 2u);  // a returned map keeps its values
}

TEST(ObservabilityTest, HistoryIsBoundedWhileCountersStayExact) {
  KnowledgeObservability stats({.history_limit = 3});
  for (int i = 0; i < 10; ++i) {
    stats.record_retrieval(
        KnowledgeRetrievalRecord{.query = std::to_string(i), .latency_ms = static_cast<double>(i)});
  }
  ASSERT_EQ(stats.retrievals().size(), 3u);
  EXPECT_EQ(stats.retrievals().front().query, "7");
  EXPECT_EQ(stats.retrievals().back().query, "9");
  const Value seen = stats.get_stats();
  EXPECT_EQ(seen["total_retrievals"], 10);
  EXPECT_EQ(seen["avg_latency_ms"], 4.5);
  EXPECT_EQ(seen["cache_misses"], 10);
}

}  // namespace
}  // namespace korvel::runtime::knowledge
