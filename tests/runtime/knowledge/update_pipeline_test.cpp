#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "korvel/async/handle.hpp"
#include "korvel/async/run.hpp"
#include "korvel/async/sleep.hpp"
#include "korvel/events/emitter.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/runtime/knowledge/cache.hpp"
#include "korvel/runtime/knowledge/pipeline/update.hpp"
#include "maintenance_stores.hpp"
#include "recording_cache.hpp"
#include "support/cancel_after.hpp"
#include "support/scripted_embedder.hpp"

namespace korvel::runtime::knowledge::pipeline {
namespace {

using contracts::KnowledgeChunk;
using contracts::KnowledgeSource;
using test::chunk_record;
using test::MaintenanceStores;
using test::Texts;

KnowledgeUpdateResult result_of(const PipelineResult& answer) {
  return host::from_value<KnowledgeUpdateResult>(answer.data);
}

KnowledgeUpdateRequest update(std::int64_t version, Value metadata = Value::object()) {
  return {
      .chunk_id = "c1", .content = "new text", .metadata = std::move(metadata), .version = version};
}

void put_version_record(MaintenanceStores& stores, Value record) {
  async::run(
      stores.metadata->store(version_key("c1"), std::move(record), std::nullopt, std::nullopt));
}

Value version_record(MaintenanceStores& stores) {
  auto stored = stores.meta(version_key("c1"));
  return stored ? std::get<Value>(*stored) : Value("<none>");
}

TEST(UpdatePipelineTest, TheStoredVersionDecides) {
  struct Case {
    std::string name;
    std::optional<Value> stored_record;  // absent: none
    std::int64_t sent;
    std::string outcome;  // the error, or "version N"
  };
  const std::vector<Case> cases = {
      {"no record is version 1", std::nullopt, 1, "version 2"},
      {"the caller ahead of the store", std::nullopt, 2, "Version mismatch: expected 2, got 1"},
      {"an empty record is version 1", Value::object(), 1, "version 2"},
      {"a record without version is 1", Value{{"lang", "en"}}, 1, "version 2"},
      {"the caller behind the store", Value{{"version", 2}}, 1,
       "Version mismatch: expected 1, got 2"},
      {"a later version", Value{{"version", 7}}, 7, "version 8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MaintenanceStores stores;
    const auto original = stores.put_record(chunk_record("c1", "s1", "old text"));
    if (c.stored_record) put_version_record(stores, *c.stored_record);
    const Value record_before = version_record(stores);
    UpdatePipeline pipeline({.storage = stores.registry});
    const PipelineResult answer = async::run(pipeline.execute(std::any(update(c.sent))));
    if (answer.success) {
      EXPECT_EQ("version " + std::to_string(result_of(answer).version), c.outcome);
      EXPECT_EQ(stores.record("c1")->content, "new text");
      EXPECT_EQ(answer.metadata, Value::object());
      EXPECT_EQ(answer.latency_ms, 0.0);
    } else {
      EXPECT_EQ(answer.error, c.outcome);
      EXPECT_EQ(stores.record("c1"), original) << "a refused update writes nothing";
      EXPECT_EQ(version_record(stores), record_before);
    }
  }
}

TEST(UpdatePipelineTest, AChunkThatIsNotThereIsAFailedAnswer) {
  MaintenanceStores stores;
  stores.put_record(chunk_record("c1", "s1", "old text"), "acme");
  UpdatePipeline pipeline({.storage = stores.registry});
  EXPECT_EQ(async::run(pipeline.execute(update(1))).error, "Chunk 'c1' not found");
  KnowledgeUpdateRequest for_acme = update(1);
  for_acme.tenant = "acme";
  EXPECT_TRUE(async::run(pipeline.execute(for_acme)).success);
  EXPECT_EQ(async::run(pipeline.execute(std::any(Value("c1")))).error, "Invalid request type");
}

TEST(UpdatePipelineTest, MetadataMergesIntoTheChunkWhileTheVersionRecordIsReplaced) {
  const Value request_metadata{{"both", "new"}, {"version", 9}};
  struct Case {
    std::string name;
    StoredValue chunk;
    StoredValue expected;  // a record's expected fields, or the expected value
  };
  KnowledgeChunk record = chunk_record("c1", "s1", "old text", {{"keep", 1}, {"both", "old"}});
  KnowledgeChunk updated_record = record;
  updated_record.content = "new text";
  updated_record.metadata = Value{{"keep", 1}, {"both", "new"}, {"version", 9}};
  const std::vector<Case> cases = {
      {"a record", std::make_shared<const KnowledgeChunk>(record),
       std::make_shared<const KnowledgeChunk>(updated_record)},
      {"a map, flag kept",
       Value{{"id", "c1"}, {"content", "old text"}, {"metadata", {{"is_deleted", true}}}},
       Value{{"id", "c1"},
             {"content", "new text"},
             {"metadata", {{"is_deleted", true}, {"both", "new"}, {"version", 9}}}}},
      {"plain text", Value("old text"), Value("new text")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MaintenanceStores stores;
    stores.put_value("c1", c.chunk);
    put_version_record(stores, Value{{"stale", true}});
    auto embedder = std::make_shared<test_support::ScriptedEmbedder>(std::vector<double>{0.6, 0.8});
    UpdatePipeline pipeline({.storage = stores.registry, .embedder = embedder});
    const PipelineResult answer = async::run(pipeline.execute(update(1, request_metadata)));
    ASSERT_TRUE(answer.success) << answer.error.value_or("");
    EXPECT_EQ(embedder->texts, Texts{"new text"});

    const std::optional<StoredValue> stored = stores.held("c1");
    if (const auto* expected = std::get_if<std::shared_ptr<const KnowledgeChunk>>(&c.expected)) {
      const auto updated = stores.record("c1");
      ASSERT_NE(updated, nullptr);
      EXPECT_EQ(*updated, **expected);
      EXPECT_EQ(updated->embedding, (std::vector<double>{0.6, 0.8}));
    } else {
      EXPECT_EQ(*stored, c.expected);
    }
    EXPECT_EQ(version_record(stores), (Value{{"both", "new"}, {"version", 2}}));
    // The vector store holds the new vector with the chunk as it now is.
    const auto nearest =
        async::run(stores.vectors->search({0.6, 0.8}, 1, std::nullopt, std::nullopt));
    ASSERT_EQ(nearest.size(), 1u);
    EXPECT_EQ(nearest[0].first, "c1");
    EXPECT_NEAR(nearest[0].second, 1.0, 1e-12);
    EXPECT_EQ(stores.vector_entry("c1"), stored);
  }
}

async::Task<std::vector<PipelineResult>> side_by_side(UpdatePipeline& pipeline,
                                                      KnowledgeUpdateRequest first,
                                                      KnowledgeUpdateRequest second) {
  auto a = async::spawn(pipeline.execute(std::move(first)));
  auto b = async::spawn(pipeline.execute(std::move(second)));
  std::vector<PipelineResult> answers;
  answers.push_back(co_await a);
  answers.push_back(co_await b);
  co_return answers;
}

TEST(UpdatePipelineTest, TwoWritersWithOneVersionGetOneSuccessAndOneMismatch) {
  MaintenanceStores stores;
  stores.put_record(chunk_record("c1", "s1", "old text"));
  auto embedder = std::make_shared<test_support::ScriptedEmbedder>();
  embedder->delay_ms = 5;  // each writer suspends between its read and its writes
  UpdatePipeline pipeline({.storage = stores.registry, .embedder = embedder});
  KnowledgeUpdateRequest first = update(1);
  first.content = "first";
  KnowledgeUpdateRequest second = update(1);
  second.content = "second";
  const auto answers = async::run(side_by_side(pipeline, first, second));
  EXPECT_TRUE(answers[0].success);
  EXPECT_EQ(answers[1].error, "Version mismatch: expected 1, got 2");
  EXPECT_EQ(stores.record("c1")->content, "first");
  EXPECT_EQ(version_record(stores), (Value{{"version", 2}}));
  EXPECT_EQ(embedder->calls, 1);
}

TEST(UpdatePipelineTest, AFailingEmbedderChangesNothing) {
  struct Case {
    std::string name;
    std::function<std::vector<double>(const std::string&)> answer;
  };
  const std::vector<Case> cases = {
      {"it raises",
       [](const std::string&) -> std::vector<double> { throw RuntimeError("embedder down"); }},
      {"it answers NaN",
       [](const std::string&) {
         return std::vector<double>{std::numeric_limits<double>::quiet_NaN(), 1.0};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MaintenanceStores stores;
    KnowledgeChunk chunk = chunk_record("c1", "s1", "old text");
    chunk.embedding = {1.0, 0.0};
    const auto original = stores.put_record(chunk);
    auto embedder = std::make_shared<test_support::ScriptedEmbedder>();
    embedder->vector_for = c.answer;
    auto cache = std::make_shared<test::RecordingCache>();
    const std::string query = KnowledgeCacheKeys::query_result("tea", std::nullopt, "hybrid");
    async::run(cache->set(query, Value(1), std::nullopt));
    UpdatePipeline pipeline(
        {.storage = stores.registry,
         .embedder = embedder,
         .cache_invalidator = std::make_shared<KnowledgeCacheInvalidator>(cache)});
    EXPECT_ANY_THROW(async::run(pipeline.execute(update(1))));
    EXPECT_EQ(stores.record("c1"), original);
    EXPECT_FALSE(stores.meta(version_key("c1")));
    EXPECT_EQ(stores.vector_entry("c1"), StoredValue(original));
    EXPECT_TRUE(cache->entries.contains(query));
    // Nothing moved on, so the same request succeeds once the embedder works.
    embedder->vector_for = nullptr;
    EXPECT_TRUE(async::run(pipeline.execute(update(1))).success);
  }
}

// Stores that answer each write after `ms` of loop time (remote stores under load).
template <class Store>
class Slow : public Store {
 public:
  explicit Slow(double ms) : ms_(ms) {}
  async::Task<void> store(std::string key, StoredValue value, std::optional<StoredValue> metadata,
                          std::optional<std::string> tenant) override {
    co_await async::sleep(ms_);
    co_await Store::store(std::move(key), std::move(value), std::move(metadata), std::move(tenant));
  }

 private:
  double ms_;
};

class SlowVectors : public InMemoryVectorStore {
 public:
  explicit SlowVectors(double ms) : ms_(ms) {}
  async::Task<void> store_vector(std::string key, Embedding embedding, StoredValue held,
                                 std::optional<std::string> tenant) override {
    co_await async::sleep(ms_);
    co_await InMemoryVectorStore::store_vector(std::move(key), std::move(embedding),
                                               std::move(held), std::move(tenant));
  }

 private:
  double ms_;
};

// The caller is cut 1 s in, as the writes go on: the content, the version record and the vector
// land together, also when each of the three takes 4 s.
TEST(UpdatePipelineTest, AnUpdateCutAsItWritesLandsItsTextVersionAndVectorTogether) {
  struct Case {
    const char* name;
    bool slow_text;  // the content and the version record take as long as the vector
    double vector_ms;
  };
  const std::vector<Case> cases{
      {"a slow vector write", false, 3000},
      {"three writes of 4 s each", true, 4000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MaintenanceStores stores({});
    std::shared_ptr<StorageProvider> metadata = stores.metadata;
    std::shared_ptr<StorageProvider> content = stores.content;
    if (c.slow_text) {
      metadata = std::make_shared<Slow<InMemoryMetadataStore>>(c.vector_ms);
      content = std::make_shared<Slow<InMemoryContentStore>>(c.vector_ms);
    }
    auto vectors = std::make_shared<SlowVectors>(c.vector_ms);
    stores.registry->register_("metadata", metadata);
    stores.registry->register_("content", content);
    stores.registry->register_("vector", vectors);
    KnowledgeChunk old = chunk_record("c1", "s1", "old text");
    async::run(content->store("c1", std::make_shared<const KnowledgeChunk>(old), std::nullopt,
                              std::nullopt),
               {.virtual_time = true});
    UpdatePipeline pipeline({.storage = stores.registry,
                             .embedder = std::make_shared<test_support::ScriptedEmbedder>()});
    EXPECT_TRUE(async::run(
        test_support::cancelled_after_then_settled(pipeline.execute(update(1)), 1000, 60'000),
        {.virtual_time = true}));
    const std::optional<StoredValue> text = async::run(content->get("c1", std::nullopt));
    ASSERT_TRUE(text);
    EXPECT_EQ(std::get<std::shared_ptr<const KnowledgeChunk>>(*text)->content, "new text");
    const std::optional<StoredValue> version =
        async::run(metadata->get(version_key("c1"), std::nullopt));
    ASSERT_TRUE(version);
    EXPECT_EQ(std::get<Value>(*version), (Value{{"version", 2}}));
    const std::optional<StoredValue> vector = async::run(vectors->get("c1", std::nullopt));
    ASSERT_TRUE(vector);
    EXPECT_EQ(std::get<std::shared_ptr<const KnowledgeChunk>>(*vector)->content, "new text");
  }
}

TEST(UpdatePipelineTest, ASourceAndAChunkSharingAnIdKeepTheirOwnRecords) {
  MaintenanceStores stores;
  stores.put_source({.id = "c1", .state = "ready"});
  stores.put_record(chunk_record("c1", "c1", "old text"));
  UpdatePipeline pipeline({.storage = stores.registry});
  ASSERT_TRUE(async::run(pipeline.execute(update(1))).success);
  ASSERT_TRUE(async::run(pipeline.execute(update(2))).success);
  EXPECT_EQ(stores.source("c1")->state, "ready");
  EXPECT_EQ(version_record(stores), (Value{{"version", 3}}));
  EXPECT_EQ(version_key("c1"), "chunk_version:c1");
}

TEST(UpdatePipelineTest, ASuccessInvalidatesTheChunkAndAnnouncesTheNewVersion) {
  MaintenanceStores stores;
  stores.put_record(chunk_record("c1", "s1", "old text"));
  auto cache = std::make_shared<test::RecordingCache>();
  const std::string chunk_key = KnowledgeCacheKeys::chunk_content("c1");
  const std::string query = KnowledgeCacheKeys::query_result("tea", std::nullopt, "hybrid");
  auto bus = std::make_shared<events::EventEmitter>();
  std::vector<Value> events;
  bus->on("knowledge.updated",
          events::make_handler([&](events::Event& e) { events.push_back(e.data); }));
  UpdatePipeline pipeline(
      {.storage = stores.registry,
       .event_emitter = bus,
       .cache_invalidator = std::make_shared<KnowledgeCacheInvalidator>(cache)});
  for (const std::int64_t sent : {2, 1}) {  // a mismatch, then a success
    async::run(cache->set(chunk_key, Value(1), std::nullopt));
    async::run(cache->set(query, Value(1), std::nullopt));
    const PipelineResult answer = async::run(pipeline.execute(update(sent)));
    EXPECT_EQ(cache->entries.contains(chunk_key), !answer.success);
    EXPECT_EQ(cache->entries.contains(query), !answer.success);
  }
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["chunk_id"], "c1");
  EXPECT_EQ(events[0]["version"], 2);
  EXPECT_EQ(events[0].size(), 3u);
  EXPECT_TRUE(events[0]["latency_ms"].is_number_float());
}

}  // namespace
}  // namespace korvel::runtime::knowledge::pipeline
