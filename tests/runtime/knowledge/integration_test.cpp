#include <gtest/gtest.h>

#include "korvel/async/run.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/runtime/knowledge/integration/cache.hpp"
#include "korvel/runtime/knowledge/integration/events.hpp"
#include "korvel/runtime/knowledge/integration/metrics.hpp"
#include "runtime/knowledge/recording_cache.hpp"

namespace korvel::runtime::knowledge::integration {
namespace {

using foundation::cache::CachePolicy;
using foundation::cache::CacheScope;
using test::RecordingCache;
using Keys = std::vector<std::string>;

Keys keys_of(const RecordingCache& cache) {
  Keys keys;
  for (const auto& [key, value] : cache.entries) keys.push_back(key);
  return keys;
}

TEST(KnowledgeCacheIntegrationTest, KeysReadsAndWrites) {
  auto cache = std::make_shared<RecordingCache>();
  auto bus = std::make_shared<events::EventEmitter>();
  Keys hits;
  bus->on("cache.hit", events::make_handler(
                           [&](events::Event& e) { hits.push_back(as_string(e.data["key"])); }));
  KnowledgeCacheIntegration plain(cache);
  EXPECT_EQ(plain.make_key({"a", "b"}), "g::a:b");
  EXPECT_EQ(plain.make_key({}), "g::");
  KnowledgeCacheIntegration scoped(
      cache, CachePolicy{.namespace_ = "kb", .scope = CacheScope::TENANT, .version = 2}, bus);
  EXPECT_EQ(scoped.make_key({"a", "b"}), "t:kb:a:b:v2");

  async::run(scoped.set("zero", Value(0)));
  async::run(scoped.set("brief", Value(1), 0.0));
  EXPECT_EQ(cache->ttls["zero"], 300.0);
  EXPECT_EQ(cache->ttls["brief"], 0.0);
  EXPECT_EQ(async::run(scoped.get("absent")), nullptr);
  EXPECT_TRUE(hits.empty());
  EXPECT_EQ(*async::run(scoped.get("zero")), Value(0));  // 0 is a hit
  EXPECT_EQ(hits, Keys{"zero"});
  EXPECT_NE(async::run(plain.get("zero")), nullptr);  // no bus, no event
  EXPECT_EQ(hits.size(), 1u);
  async::run(scoped.delete_("zero"));
  EXPECT_FALSE(cache->entries.contains("zero"));
}

TEST(KnowledgeCacheIntegrationTest, ARaisingHitSubscriberDoesNotCostTheValue) {
  auto cache = std::make_shared<RecordingCache>();
  auto bus = std::make_shared<events::EventEmitter>();
  bus->on("cache.hit", events::make_handler([](events::Event&) { throw RuntimeError("boom"); }));
  KnowledgeCacheIntegration integration(cache, std::nullopt, bus);
  async::run(integration.set("k", Value("v")));
  EXPECT_EQ(*async::run(integration.get("k")), Value("v"));
}

TEST(KnowledgeCacheIntegrationTest, InvalidateSourceUnderEveryVersionAndNothingElse) {
  struct Case {
    int version;
    std::optional<std::string> tenant;
  };
  for (const auto& c : std::vector<Case>{{1, std::nullopt}, {2, std::nullopt}, {2, "acme"}}) {
    SCOPED_TRACE(c.version);
    auto cache = std::make_shared<RecordingCache>();
    KnowledgeCacheIntegration integration(cache, CachePolicy{.version = c.version});
    const std::string scoped = c.tenant ? *c.tenant + std::string(1, '\0') + "doc1" : "doc1";
    const std::string other = c.tenant ? *c.tenant + std::string(1, '\0') + "doc10" : "doc10";
    const Keys doomed{integration.make_key({scoped}), integration.make_key({scoped, "x"}),
                      "kr:source:" + scoped};
    const Keys kept{integration.make_key({other}), integration.make_key({other, "x"}),
                    "kr:source:" + other, "kr:chunk:" + scoped};
    for (const auto& key : doomed) cache->entries[key] = 1;
    for (const auto& key : kept) cache->entries[key] = 1;
    async::run(integration.invalidate_source("doc1", c.tenant));
    Keys expected = kept;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(keys_of(*cache), expected);
  }
}

TEST(KnowledgeCacheIntegrationTest, ChunksEventsEmptyIdsAndProvidersWithoutPrefixDeletion) {
  auto cache = std::make_shared<RecordingCache>();
  auto bus = std::make_shared<events::EventEmitter>();
  {
    KnowledgeCacheIntegration integration(cache, std::nullopt, bus);
    cache->entries["kr:chunk:c1"] = 1;
    cache->entries["kr:source:d1"] = 1;
    async::run(bus->emit("knowledge.chunk.invalidated", Value{{"tenant", nullptr}}));
    EXPECT_TRUE(cache->entries.contains("kr:chunk:c1"));
    async::run(bus->emit("knowledge.chunk.invalidated", Value{{"chunk_id", "c1"}}));
    EXPECT_FALSE(cache->entries.contains("kr:chunk:c1"));
    async::run(bus->emit("knowledge.source.invalidated", Value{{"source_id", "d1"}}));
    EXPECT_FALSE(cache->entries.contains("kr:source:d1"));
    // Empty ids do nothing, not even the tenant check.
    async::run(integration.invalidate_source("", "__default__"));
    async::run(integration.invalidate_chunk("", "__default__"));
    EXPECT_THROW(async::run(integration.invalidate_chunk("c", "__default__")), ValueError);
  }
  // The integration is gone and so are its subscriptions.
  cache->entries["kr:chunk:c2"] = 1;
  async::run(bus->emit("knowledge.chunk.invalidated", Value{{"chunk_id", "c2"}}));
  EXPECT_TRUE(cache->entries.contains("kr:chunk:c2"));

  auto limited = std::make_shared<RecordingCache>(/*prefix_capable=*/false);
  limited->entries["kr:source:d1"] = 1;
  KnowledgeCacheIntegration integration(limited);
  EXPECT_THROW(async::run(integration.invalidate_source("d1")), NotImplementedError);
  EXPECT_TRUE(limited->entries.contains("kr:source:d1"));  // stopped before the metadata
  EXPECT_THROW(KnowledgeCacheIntegration(nullptr), TypeError);
}

TEST(KnowledgeChangeEventTest, KindsSetTheirChangeType) {
  const KnowledgeDeletedEvent deleted("knowledge.deleted");
  EXPECT_EQ(deleted.change_type, "deleted");
  EXPECT_EQ(deleted.source_id, "");
  EXPECT_TRUE(deleted.chunk_ids.empty());
  EXPECT_EQ(deleted.data, Value::object());
  EXPECT_FALSE(deleted.timestamp.empty());
  EXPECT_EQ(KnowledgeIngestedEvent("n", "s", {}, "updated").change_type, "updated");
  EXPECT_EQ(KnowledgeChangedEvent("n").change_type, "");
  EXPECT_EQ(KnowledgeUpdatedEvent("n").change_type, "updated");
  EXPECT_EQ(KnowledgeReindexedEvent("n").change_type, "reindexed");
  const Value form = KnowledgeIngestedEvent("knowledge.ingested", "doc", {"doc:a:0"}).to_value();
  EXPECT_EQ(form["change_type"], "ingested");
  EXPECT_EQ(form["chunk_ids"], (Value{"doc:a:0"}));
  Keys names;
  for (const auto& [key, value] : form.items()) names.push_back(key);
  EXPECT_EQ(names, (Keys{"name", "data", "timestamp", "source_id", "chunk_ids", "change_type"}));
}

TEST(KnowledgeMetricsTest, CollectorCountsTheShortAndTheSystemNames) {
  auto metrics = std::make_shared<KnowledgeDomainMetrics>();
  auto bus = std::make_shared<events::EventEmitter>();
  KnowledgeMetricsCollector collector(metrics, bus);
  async::run(bus->emit("retrieval.completed", Value::object()));
  async::run(
      bus->emit("knowledge.retrieval.completed", Value{{"latency_ms", 12.0}, {"total_chunks", 4}}));
  EXPECT_EQ(metrics->retrieval_count.value(), 2);
  EXPECT_EQ(metrics->retrieval_latency.count(), 2);
  EXPECT_EQ(metrics->retrieval_latency.value(), 12.0);
  EXPECT_EQ(metrics->chunks_returned.value(), 4.0);
  async::run(bus->emit("retrieval.failed", Value{{"anything", 1}}));
  async::run(bus->emit("knowledge.retrieval.failed"));
  EXPECT_EQ(metrics->retrieval_errors.value(), 2);
  async::run(bus->emit("cache.hit"));
  async::run(bus->emit("cache.miss"));
  EXPECT_EQ(metrics->cache_hits.value(), 1);
  EXPECT_EQ(metrics->cache_misses.value(), 1);
  async::run(bus->emit("ingestion.completed", Value{{"chunks_embedded", 40}}));
  async::run(bus->emit("knowledge.ingested", Value{{"chunks_created", 2}}));
  async::run(bus->emit("ingestion.completed"));
  EXPECT_EQ(metrics->chunks_embedded.value(), 42);
  EXPECT_EQ(metrics->sources_total.get_metric().value, 0);
}

TEST(KnowledgeMetricsTest, StrategyUsageIsOneSeriesPerLabel) {
  auto metrics = std::make_shared<KnowledgeDomainMetrics>();
  auto bus = std::make_shared<events::EventEmitter>();
  KnowledgeMetricsCollector collector(metrics, bus);
  async::run(bus->emit("retrieval.fallback_used", Value{{"strategy", "keyword"}}));
  async::run(bus->emit("retrieval.fallback_used", Value{{"strategy", "semantic"}}));
  async::run(bus->emit("retrieval.fallback_used", Value{{"strategy", "keyword"}}));
  async::run(bus->emit("retrieval.fallback_used"));
  EXPECT_EQ(metrics->fallback_usage.value(), 4);
  ASSERT_EQ(metrics->strategy_usage.size(), 3u);
  for (const auto& [strategy, uses] : std::vector<std::pair<std::string, double>>{
           {"keyword", 2}, {"semantic", 1}, {"unknown", 1}}) {
    SCOPED_TRACE(strategy);
    const auto metric = metrics->strategy_usage.at(strategy).get_metric();
    EXPECT_EQ(metric.name, "knowledge.strategy.usage");
    EXPECT_EQ(metric.value, uses);
    EXPECT_EQ(*metric.labels.get("strategy"), strategy);
  }
}

TEST(KnowledgeMetricsTest, ABadValueIsSkippedAndTheEmitterGoesOn) {
  auto metrics = std::make_shared<KnowledgeDomainMetrics>();
  auto bus = std::make_shared<events::EventEmitter>();
  int later = 0;
  {
    KnowledgeMetricsCollector collector(metrics, bus);
    KnowledgeMetricsCollector twice(metrics, bus);  // two collectors double every update
    bus->on("retrieval.completed", events::make_handler([&](events::Event&) { ++later; }));
    EXPECT_NO_THROW(async::run(bus->emit("retrieval.completed", Value{{"latency_ms", "slow"}})));
    EXPECT_EQ(later, 1);
    EXPECT_EQ(metrics->retrieval_count.value(), 2);  // counted before the latency was read
    EXPECT_EQ(metrics->retrieval_latency.count(), 0);
    async::run(bus->emit("cache.hit"));
    EXPECT_EQ(metrics->cache_hits.value(), 2);
  }
  async::run(bus->emit("cache.hit"));  // the collectors are gone
  EXPECT_EQ(metrics->cache_hits.value(), 2);
}

}  // namespace
}  // namespace korvel::runtime::knowledge::integration
