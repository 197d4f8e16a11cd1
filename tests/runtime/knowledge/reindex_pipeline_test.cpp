#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "korvel/async/handle.hpp"
#include "korvel/async/run.hpp"
#include "korvel/async/sleep.hpp"
#include "korvel/events/emitter.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/logging/capture.hpp"
#include "korvel/runtime/knowledge/cache.hpp"
#include "korvel/runtime/knowledge/pipeline/reindex.hpp"
#include "maintenance_stores.hpp"
#include "recording_cache.hpp"
#include "support/cancel_after.hpp"
#include "support/handled_cancel.hpp"
#include "support/log_records.hpp"
#include "support/own_cancellation.hpp"
#include "support/scripted_embedder.hpp"

namespace korvel::runtime::knowledge::pipeline {
namespace {

using contracts::KnowledgeChunk;
using contracts::KnowledgeSource;
using test::chunk_record;
using test::MaintenanceStores;
using test::Texts;

KnowledgeReindexResult result_of(const PipelineResult& answer) {
  return host::from_value<KnowledgeReindexResult>(answer.success ? answer.data
                                                                 : answer.metadata["result"]);
}

// A batch that takes a while, so that two runs overlap.
class SlowBatchEmbedder : public test_support::ScriptedEmbedder {
 public:
  async::Task<std::vector<std::vector<double>>> batch(std::vector<std::string> texts) override {
    co_await async::sleep(5);
    co_return co_await ScriptedEmbedder::batch(std::move(texts));
  }
};

TEST(ReindexPipelineTest, OnlyAReadyOrFailedSourceIsReindexedAndARefusalChangesNothing) {
  struct Case {
    std::string state;
    std::string error;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"ready", ""},
      {"failed", ""},
      {"pending", "Invalid state transition: pending → indexing"},
      {"indexing", "Invalid state transition: indexing → indexing"},
      {"archived", "Invalid state transition: archived → indexing"},
      {"deleted", "Invalid state transition: deleted → indexing"},
      {"bogus", "'bogus' is not a valid KnowledgeSourceState"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    MaintenanceStores stores;
    stores.put_source({.id = "s1", .chunk_count = 2, .state = c.state});
    stores.put_record(chunk_record("s1:0", "s1", "one"));
    stores.put_record(chunk_record("s1:1", "s1", "two"));
    const KnowledgeSource before = *stores.source("s1");
    ReindexPipeline pipeline({.storage = stores.registry});
    const PipelineResult answer =
        async::run(pipeline.execute(std::any(KnowledgeReindexRequest{.source_id = "s1"})));
    const KnowledgeReindexResult result = result_of(answer);
    const KnowledgeSource after = *stores.source("s1");
    if (c.error.empty()) {
      ASSERT_TRUE(answer.success) << answer.error.value_or("");
      EXPECT_EQ(result.chunks_reindexed, 2);
      EXPECT_EQ(answer.metadata, (Value{{"chunks_reindexed", 2}}));
      EXPECT_EQ(after.state, "ready");
      ASSERT_TRUE(after.indexed_at);
      EXPECT_EQ(after.updated_at, before.updated_at);
      EXPECT_EQ(after.chunk_count, 2);
    } else {
      EXPECT_FALSE(answer.success);
      EXPECT_EQ(answer.error, c.error);
      EXPECT_EQ(result.error, c.error);
      EXPECT_EQ(result.chunks_reindexed, 0);
      EXPECT_EQ(after, before);
    }
  }
}

TEST(ReindexPipelineTest, AnUnknownSourceOrRequestIsRefused) {
  MaintenanceStores stores;
  stores.put_source({.id = "s1", .state = "ready"}, "acme");
  ReindexPipeline pipeline({.storage = stores.registry});
  EXPECT_EQ(async::run(pipeline.execute(KnowledgeReindexRequest{.source_id = "s1"})).error,
            "Knowledge source 's1' not found");
  EXPECT_FALSE(stores.source("s1"));
  EXPECT_EQ(async::run(pipeline.execute(std::any(7))).error, "Invalid request type");
}

TEST(ReindexPipelineTest, ReEmbedsTheLiveChunksOfTheSourceOnly) {
  MaintenanceStores stores;
  stores.put_source({.id = "s1", .state = "ready"});
  stores.put_record(chunk_record("s1:0", "s1", "live one"));
  stores.put_record(chunk_record("s1:p", "s1", "a parent", {{"is_parent", true}}));
  stores.put_record(chunk_record("s1:d", "s1", "deleted", {{"is_deleted", true}}));
  stores.put_value("s1:m", Value{{"id", "s1:m"}, {"content", "a map"}, {"source_id", "s1"}});
  stores.put_record(chunk_record("s2:0", "s2", "another source"));
  stores.put_record(chunk_record("s1:0", "s1", "another tenant"), "acme");
  stores.put_record(chunk_record("s1:1", "s1", "live two"));
  auto embedder = std::make_shared<test_support::ScriptedEmbedder>();
  embedder->vector_for = [](const std::string& text) {
    return std::vector<double>{static_cast<double>(text.size()), 1.0};
  };
  ReindexPipeline pipeline({.storage = stores.registry, .embedder = embedder});
  const PipelineResult answer =
      async::run(pipeline.execute(KnowledgeReindexRequest{.source_id = "s1", .re_embed = true}));
  ASSERT_TRUE(answer.success) << answer.error.value_or("");
  EXPECT_EQ(result_of(answer).chunks_reindexed, 2);
  EXPECT_EQ(embedder->batches, (std::vector<Texts>{{"live one", "live two"}}));
  for (const std::string key : {"s1:0", "s1:1"}) {
    const auto record = stores.record(key);
    const std::vector<double> expected{static_cast<double>(record->content.size()), 1.0};
    EXPECT_EQ(record->embedding, expected) << key;
    EXPECT_EQ(stores.vector_entry(key), StoredValue(record)) << key;
  }
  for (const std::string key : {"s1:p", "s1:d", "s1:m", "s2:0"}) {
    EXPECT_FALSE(stores.vector_entry(key)) << key;
  }
  EXPECT_TRUE(stores.record("s1:0", "acme")->embedding.empty());
  EXPECT_EQ(stores.content->bm25_index().n_docs(), 3);  // the live ones and s2's
}

TEST(ReindexPipelineTest, AWrongNumberOfVectorsWritesNothingAndFailsTheSource) {
  MaintenanceStores stores;
  stores.put_source({.id = "s1", .state = "ready"});
  const auto first = stores.put_record(chunk_record("s1:0", "s1", "one"));
  const auto second = stores.put_record(chunk_record("s1:1", "s1", "two"));
  auto embedder = std::make_shared<test_support::ScriptedEmbedder>();
  embedder->batch_answer = [](const std::vector<std::string>&) {
    return std::vector<std::vector<double>>{{1.0, 0.0}};
  };
  ReindexPipeline pipeline({.storage = stores.registry, .embedder = embedder});
  const PipelineResult answer =
      async::run(pipeline.execute(KnowledgeReindexRequest{.source_id = "s1", .re_embed = true}));
  EXPECT_EQ(answer.error, "the embedder answered 1 vectors for 2 chunks");
  EXPECT_EQ(stores.record("s1:0"), first);
  EXPECT_EQ(stores.record("s1:1"), second);
  EXPECT_FALSE(stores.vector_entry("s1:0"));
  EXPECT_EQ(stores.source("s1")->state, "failed");
  // A failed source is taken again.
  embedder->batch_answer = nullptr;
  EXPECT_TRUE(async::run(pipeline.execute(KnowledgeReindexRequest{.source_id = "s1"})).success);
  EXPECT_EQ(stores.source("s1")->state, "ready");
}

async::Task<std::vector<PipelineResult>> two_runs(ReindexPipeline& pipeline,
                                                  KnowledgeReindexRequest request) {
  auto a = async::spawn(pipeline.execute(request));
  auto b = async::spawn(pipeline.execute(request));
  std::vector<PipelineResult> answers;
  answers.push_back(co_await a);
  answers.push_back(co_await b);
  co_return answers;
}

TEST(ReindexPipelineTest, RunsOnOneSourceTakeTurns) {
  MaintenanceStores stores;
  stores.put_source({.id = "s1", .state = "ready"});
  stores.put_record(chunk_record("s1:0", "s1", "one"));
  auto embedder = std::make_shared<SlowBatchEmbedder>();
  ReindexPipeline pipeline({.storage = stores.registry, .embedder = embedder});
  const auto answers =
      async::run(two_runs(pipeline, KnowledgeReindexRequest{.source_id = "s1", .re_embed = true}));
  EXPECT_TRUE(answers[0].success) << answers[0].error.value_or("");
  EXPECT_TRUE(answers[1].success) << answers[1].error.value_or("");
  EXPECT_EQ(embedder->batches.size(), 2u);
  EXPECT_EQ(stores.source("s1")->state, "ready");
}

TEST(ReindexPipelineTest, AfterReadyTheCachesGoAndAListenersErrorIsOnlyLogged) {
  MaintenanceStores stores;
  stores.put_source({.id = "s1", .state = "ready"});
  stores.put_record(chunk_record("s1:0", "s1", "one"));
  auto cache = std::make_shared<test::RecordingCache>();
  const std::string source_key = KnowledgeCacheKeys::source_metadata("s1");
  const std::string query = KnowledgeCacheKeys::query_result("tea", std::nullopt, "hybrid");
  async::run(cache->set(source_key, Value(1), std::nullopt));
  async::run(cache->set(query, Value(1), std::nullopt));
  auto bus = std::make_shared<events::EventEmitter>();
  std::vector<Value> events;
  bus->on("knowledge.reindexed", events::make_handler([&](events::Event& e) {
            events.push_back(e.data);
            throw RuntimeError("listener broke");
          }));
  ReindexPipeline pipeline(
      {.storage = stores.registry,
       .event_emitter = bus,
       .cache_invalidator = std::make_shared<KnowledgeCacheInvalidator>(cache)});
  logging::LogCapture capture;
  const test::InfoLines lines_on(REINDEX_LOGGER);
  const PipelineResult answer =
      async::run(pipeline.execute(KnowledgeReindexRequest{.source_id = "s1", .re_embed = true}));
  ASSERT_TRUE(answer.success) << answer.error.value_or("");
  EXPECT_EQ(stores.source("s1")->state, "ready");
  EXPECT_TRUE(cache->entries.empty());
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], (Value{{"source_id", "s1"},
                              {"chunks_reindexed", 1},
                              {"latency_ms", result_of(answer).latency_ms},
                              {"re_embed", true}}));
  EXPECT_EQ(test_support::messages_from(capture, REINDEX_LOGGER),
            (Texts{"Rebuilding text index for source s1", "Rebuilding vector index for source s1",
                   "Reindex complete for source s1",
                   "knowledge.reindexed delivery failed; the re-index stands"}));
}

TEST(ReindexPipelineTest, AFailureAfterIndexingBeganMarksTheSourceFailed) {
  MaintenanceStores stores;
  stores.put_source({.id = "s1", .state = "ready"});
  stores.put_record(chunk_record("s1:0", "s1", "one"));
  auto cache = std::make_shared<test::RecordingCache>();
  cache->failing = true;
  ReindexPipeline pipeline(
      {.storage = stores.registry,
       .cache_invalidator = std::make_shared<KnowledgeCacheInvalidator>(cache)});
  const PipelineResult answer =
      async::run(pipeline.execute(KnowledgeReindexRequest{.source_id = "s1"}));
  EXPECT_EQ(answer.error, "cache unreachable");
  EXPECT_EQ(stores.source("s1")->state, "failed");
}

// A batch that ends with the CancelledError of a worker it stopped itself, or (`hangs`) waits an
// hour.
class StoppingBatchEmbedder : public test_support::ScriptedEmbedder {
 public:
  bool hangs = false;
  async::Task<std::vector<std::vector<double>>> batch(std::vector<std::string>) override {
    if (hangs) co_await async::sleep(3'600'000.0);
    co_await test_support::stop_own_worker();
    co_return std::vector<std::vector<double>>{};
  }
};

// Nobody cancelled the run: the embedder's own CancelledError fails it and the source as any error
// does. A cancel of the caller propagates and leaves "indexing" stored.
TEST(ReindexPipelineTest, AStepsOwnCancelFailsTheSourceTheCallersCancelPropagates) {
  // Whatever the caller handled before.
  for (const bool handled_before : {false, true}) {
    SCOPED_TRACE(handled_before ? "caller that handled a cancel before" : "fresh caller");
    MaintenanceStores stores;
    stores.put_source({.id = "s1", .state = "ready"});
    stores.put_record(chunk_record("s1:0", "s1", "one"));
    auto embedder = std::make_shared<StoppingBatchEmbedder>();
    ReindexPipeline pipeline({.storage = stores.registry, .embedder = embedder});
    const KnowledgeReindexRequest request{.source_id = "s1", .re_embed = true};
    const PipelineResult answer =
        async::run(test_support::by_caller(handled_before, pipeline.execute(request)));
    EXPECT_FALSE(answer.success);
    EXPECT_EQ(stores.source("s1")->state, "failed");

    embedder->hangs = true;
    EXPECT_TRUE(
        async::run(test_support::cancelled_after(
                       test_support::by_caller(handled_before, pipeline.execute(request)), 10.0),
                   {.virtual_time = true}));
    EXPECT_EQ(stores.source("s1")->state, "indexing");
  }
}

// A content store that answers each write after `answer_ms` of loop time once it is set (a remote
// store under load).
class SlowContent : public InMemoryContentStore {
 public:
  double answer_ms = 0;
  async::Task<void> store(std::string key, StoredValue value, std::optional<StoredValue> metadata,
                          std::optional<std::string> tenant) override {
    if (answer_ms > 0) co_await async::sleep(answer_ms);
    co_await InMemoryContentStore::store(std::move(key), std::move(value), std::move(metadata),
                                         std::move(tenant));
  }
};

TEST(ReindexPipelineTest, ACutBetweenAChunksVectorAndItsRecordKeepsThemTogether) {
  // The content store answers in 3 s; the caller gives up 1 s into the first chunk's record write,
  // after its vector was written: the record lands with that vector, the later chunk is not
  // written.
  MaintenanceStores stores({"metadata", "vector"});
  auto content = std::make_shared<SlowContent>();
  stores.content = content;
  stores.registry->register_("content", content);
  stores.put_source({.id = "s1", .state = "ready"});
  stores.put_record(chunk_record("s1:0", "s1", "one"));
  stores.put_record(chunk_record("s1:1", "s1", "three"));
  auto embedder = std::make_shared<test_support::ScriptedEmbedder>();
  embedder->vector_for = [](const std::string& text) {
    return std::vector<double>{static_cast<double>(text.size()), 1.0};
  };
  ReindexPipeline pipeline({.storage = stores.registry, .embedder = embedder});
  content->answer_ms = 3000;
  EXPECT_TRUE(
      async::run(test_support::cancelled_after_then_settled(
                     pipeline.execute(KnowledgeReindexRequest{.source_id = "s1", .re_embed = true}),
                     1000, 60'000),
                 {.virtual_time = true}));
  content->answer_ms = 0;
  const std::optional<StoredValue> vector = stores.vector_entry("s1:0");
  ASSERT_TRUE(vector);
  EXPECT_EQ(stores.record("s1:0")->embedding,
            std::get<std::shared_ptr<const KnowledgeChunk>>(*vector)->embedding);
  EXPECT_FALSE(stores.vector_entry("s1:1"));
  EXPECT_TRUE(stores.record("s1:1")->embedding.empty());
}

}  // namespace
}  // namespace korvel::runtime::knowledge::pipeline
