#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "host_content.hpp"
#include "korvel/async/run.hpp"
#include "korvel/events/emitter.hpp"
#include "korvel/logging/capture.hpp"
#include "korvel/runtime/knowledge/cache.hpp"
#include "korvel/runtime/knowledge/pipeline/delete.hpp"
#include "korvel/runtime/knowledge/pipeline/update.hpp"
#include "korvel/runtime/knowledge/retrieval.hpp"
#include "maintenance_stores.hpp"
#include "recording_cache.hpp"
#include "support/log_records.hpp"

namespace korvel::runtime::knowledge::pipeline {
namespace {

using contracts::Citation;
using contracts::KnowledgeChunk;
using contracts::KnowledgeSource;
using test::chunk_record;
using test::MaintenanceStores;
using test::Texts;

KnowledgeDeleteResult result_of(const PipelineResult& answer) {
  return host::from_value<KnowledgeDeleteResult>(answer.data);
}

bool is_flagged(MaintenanceStores& stores, const std::string& key) {
  const Value metadata = stores.chunk_metadata(key);
  return metadata.is_object() && metadata.value("is_deleted", false) == true;
}

// Two sources: records a1, a2 and a map chunk without "id" (stored under "m1") of s1, record b1
// of s2. Every record has a vector.
struct Corpus {
  MaintenanceStores stores;
  Corpus() {
    stores.put_source({.id = "s1", .state = "ready"});
    stores.put_source({.id = "s2", .state = "ready"});
    for (const auto& [id, source, lang] :
         std::vector<std::tuple<std::string, std::string, std::string>>{
             {"a1", "s1", "en"}, {"a2", "s1", "en"}, {"b1", "s2", "de"}}) {
      KnowledgeChunk chunk = chunk_record(id, source, "green tea " + id, Value{{"lang", lang}});
      chunk.embedding = {1.0, id == "b1" ? 0.5 : 0.0};
      stores.put_record(std::move(chunk));
    }
    stores.put_value(
        "m1",
        Value{{"content", "a map chunk"}, {"source_id", "s1"}, {"metadata", {{"lang", "de"}}}});
  }
  Texts flagged() {
    Texts keys;
    for (const std::string key : {"a1", "a2", "b1", "m1"}) {
      if (is_flagged(stores, key)) keys.push_back(key);
    }
    return keys;
  }
};

TEST(DeletePipelineTest, UnusableRequestsAreAnsweredBeforeAnyStoreIsRead) {
  // No store is registered: a run that looked one up would raise the registry's KeyError.
  DeletePipeline pipeline({.storage = std::make_shared<StorageRegistry>()});
  const PipelineResult wrong_type =
      async::run(pipeline.execute(std::any(KnowledgeUpdateRequest{.chunk_id = "a1"})));
  EXPECT_FALSE(wrong_type.success);
  EXPECT_EQ(wrong_type.error, "Invalid request type");
  EXPECT_EQ(wrong_type.metadata, Value::object());

  const std::vector<KnowledgeDeleteRequest> empty_requests = {
      {},
      {.chunk_ids = Texts{}, .source_id = "", .filter = Value::object()},
  };
  for (const KnowledgeDeleteRequest& request : empty_requests) {
    SCOPED_TRACE(host::repr(host::to_value(request)));
    const PipelineResult answer = async::run(pipeline.execute(std::any(request)));
    EXPECT_FALSE(answer.success);
    EXPECT_EQ(answer.error, "One of chunk_ids, source_id or filter must be provided");
    EXPECT_TRUE(answer.metadata.contains("latency_ms"));
    EXPECT_EQ(answer.latency_ms, 0.0);
  }
}

TEST(DeletePipelineTest, SourceDecidesOverFilterAndEitherOverKeys) {
  struct Case {
    std::string name;
    KnowledgeDeleteRequest request;
    Texts flagged;
  };
  const std::vector<Case> cases = {
      {"source wins over keys; a map without id goes by its key",
       {.chunk_ids = Texts{"b1"}, .source_id = "s1"},
       {"a1", "a2", "m1"}},
      {"filter wins over keys",
       {.chunk_ids = Texts{"a1"}, .filter = Value{{"lang", "de"}}},
       {"b1", "m1"}},
      {"source wins over filter", {.source_id = "s2", .filter = Value{{"lang", "en"}}}, {"b1"}},
      {"keys: missing ones and repeats are not counted",
       {.chunk_ids = Texts{"a1", "nowhere", "a1", "m1"}},
       {"a1", "m1"}},
      {"a filter sees the metadata only", {.filter = Value{{"source_id", "s1"}}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Corpus corpus;
    DeletePipeline pipeline({.storage = corpus.stores.registry});
    const PipelineResult answer = async::run(pipeline.execute(c.request));
    ASSERT_TRUE(answer.success) << answer.error.value_or("");
    EXPECT_EQ(result_of(answer).deleted_count, static_cast<std::int64_t>(c.flagged.size()));
    EXPECT_EQ(answer.metadata["deleted_count"], c.flagged.size());
    EXPECT_EQ(answer.metadata["latency_ms"], result_of(answer).latency_ms);
    EXPECT_EQ(corpus.flagged(), c.flagged);
    for (const std::string key : {"a1", "a2", "b1"}) {
      const bool gone = std::find(c.flagged.begin(), c.flagged.end(), key) != c.flagged.end();
      EXPECT_EQ(corpus.stores.vector_entry(key).has_value(), !gone) << key;
    }
  }
}

TEST(DeletePipelineTest, AnUnknownSourceFlagsNothingEvenWithKeys) {
  Corpus corpus;
  DeletePipeline pipeline({.storage = corpus.stores.registry});
  const PipelineResult answer = async::run(
      pipeline.execute(KnowledgeDeleteRequest{.chunk_ids = Texts{"a1"}, .source_id = "s9"}));
  EXPECT_FALSE(answer.success);
  EXPECT_EQ(answer.error, "Knowledge source 's9' not found");
  EXPECT_EQ(corpus.flagged(), Texts{});
  // Another tenant's source of the same id is not this tenant's.
  const PipelineResult other_tenant =
      async::run(pipeline.execute(KnowledgeDeleteRequest{.source_id = "s1", .tenant = "acme"}));
  EXPECT_EQ(other_tenant.error, "Knowledge source 's1' not found");
}

TEST(DeletePipelineTest, AFlaggedChunkKeepsItsShapeAndARepeatCountsNothing) {
  MaintenanceStores stores;
  KnowledgeChunk chunk = chunk_record("c1", "s1", "oolong", Value{{"lang", "zh"}});
  chunk.citation = Citation{.source_id = "s1", .source_title = "Guide", .chunk_index = 3};
  chunk.embedding = {0.6, 0.8};
  stores.put_record(chunk);
  stores.put_value("m1", Value{{"id", "m1"}, {"content", "a map"}});
  DeletePipeline pipeline({.storage = stores.registry});
  const PipelineResult first =
      async::run(pipeline.execute(KnowledgeDeleteRequest{.chunk_ids = Texts{"c1", "m1"}}));
  EXPECT_EQ(result_of(first).deleted_count, 2);

  const auto flagged = stores.record("c1");
  ASSERT_NE(flagged, nullptr) << "a record stays a record";
  EXPECT_EQ(flagged->citation, chunk.citation);
  EXPECT_EQ(flagged->embedding, chunk.embedding);
  EXPECT_EQ(flagged->content, "oolong");
  EXPECT_EQ(flagged->metadata, (Value{{"lang", "zh"}, {"is_deleted", true}}));
  EXPECT_EQ(std::get<Value>(*stores.held("m1")),
            (Value{{"id", "m1"}, {"content", "a map"}, {"metadata", {{"is_deleted", true}}}}));
  EXPECT_EQ(stores.content->bm25_index().n_docs(), 0);

  const PipelineResult again =
      async::run(pipeline.execute(KnowledgeDeleteRequest{.chunk_ids = Texts{"c1", "m1"}}));
  EXPECT_EQ(result_of(again).deleted_count, 0);
  EXPECT_EQ(stores.record("c1"), flagged) << "an already flagged record is not written again";
}

TEST(DeletePipelineTest, RetrieversNoLongerAnswerADeletedChunk) {
  Corpus corpus;
  HybridRetriever retriever(corpus.stores.registry);
  auto found_ids = [&] {
    Texts ids;
    for (const auto& candidate :
         async::run(retriever.retrieve("green tea", std::vector<double>{1.0, 0.0}, {}, 10, 0.0,
                                       std::nullopt, std::nullopt))) {
      ids.push_back(candidate.chunk->id);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
  };
  ASSERT_EQ(found_ids(), (Texts{"a1", "a2", "b1"}));
  DeletePipeline pipeline({.storage = corpus.stores.registry});
  async::run(pipeline.execute(KnowledgeDeleteRequest{.chunk_ids = Texts{"a2"}}));
  EXPECT_EQ(found_ids(), (Texts{"a1", "b1"}));
}

TEST(DeletePipelineTest, CachesLoseWhatTheDeleteChangedAndTheEventTellsIt) {
  const std::string query = KnowledgeCacheKeys::query_result("tea", std::nullopt, "hybrid");
  const std::string other_tenant =
      KnowledgeCacheKeys::query_result("tea", std::nullopt, "hybrid", "acme");
  struct Case {
    std::string name;
    KnowledgeDeleteRequest request;
    Texts dropped;
  };
  const std::vector<Case> cases = {
      {"by source: the source's entry", {.source_id = "s1"}, {"source s1", "query"}},
      {"by keys: the flagged chunks'",
       {.chunk_ids = Texts{"a1", "nowhere"}},
       {"chunk a1", "query"}},
      {"by filter: the flagged chunks'",
       {.filter = Value{{"lang", "de"}}},
       {"chunk b1", "chunk m1", "query"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Corpus corpus;
    auto cache = std::make_shared<test::RecordingCache>();
    const std::vector<std::pair<std::string, std::string>> entries = {
        {"source s1", KnowledgeCacheKeys::source_metadata("s1")},
        {"chunk a1", KnowledgeCacheKeys::chunk_content("a1")},
        {"chunk b1", KnowledgeCacheKeys::chunk_content("b1")},
        {"chunk m1", KnowledgeCacheKeys::chunk_content("m1")},
        {"query", query},
        {"acme query", other_tenant}};
    for (const auto& [name, key] : entries) async::run(cache->set(key, Value(name), std::nullopt));
    auto bus = std::make_shared<events::EventEmitter>();
    std::vector<Value> events;
    bus->on("knowledge.deleted",
            events::make_handler([&](events::Event& e) { events.push_back(e.data); }));
    DeletePipeline pipeline(
        {.storage = corpus.stores.registry,
         .event_emitter = bus,
         .cache_invalidator = std::make_shared<KnowledgeCacheInvalidator>(cache)});
    logging::LogCapture capture;
    const test::InfoLines lines_on(DELETE_LOGGER);
    const PipelineResult answer = async::run(pipeline.execute(c.request));
    ASSERT_TRUE(answer.success) << answer.error.value_or("");

    Texts dropped;
    for (const auto& [name, key] : entries) {
      if (!cache->entries.contains(key)) dropped.push_back(name);
    }
    std::sort(dropped.begin(), dropped.end());
    Texts expected = c.dropped;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(dropped, expected);

    const KnowledgeDeleteResult result = result_of(answer);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(
        events[0],
        (Value{{"chunk_ids", c.request.chunk_ids ? Value(*c.request.chunk_ids) : Value(nullptr)},
               {"source_id", c.request.source_id ? Value(*c.request.source_id) : Value(nullptr)},
               {"deleted_count", result.deleted_count},
               {"latency_ms", result.latency_ms}}));
    const Texts lines = test_support::messages_from(capture, DELETE_LOGGER);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "NOTIFY stage (placeholder): deleted " +
                            std::to_string(result.deleted_count) +
                            " chunks for source=" + c.request.source_id.value_or("None"));
  }
}

// An in-memory content store that counts the values and keys it hands out.
class CountingContent : public InMemoryContentStore {
 public:
  std::size_t handed_out = 0;

  async::Task<std::optional<StoredValue>> get(std::string key,
                                              std::optional<std::string> tenant) override {
    ++handed_out;
    co_return co_await InMemoryContentStore::get(std::move(key), std::move(tenant));
  }
  async::Task<std::vector<std::optional<StoredValue>>> get_many(
      std::vector<std::string> keys, std::optional<std::string> tenant) override {
    handed_out += keys.size();
    co_return co_await InMemoryContentStore::get_many(std::move(keys), std::move(tenant));
  }
  async::Task<std::vector<StoredValue>> all(std::optional<std::string> tenant) override {
    auto values = co_await InMemoryContentStore::all(std::move(tenant));
    handed_out += values.size();
    co_return values;
  }
  async::Task<std::vector<KeyedValue>> items(std::optional<std::string> tenant) override {
    auto items = co_await InMemoryContentStore::items(std::move(tenant));
    handed_out += items.size();
    co_return items;
  }
  async::Task<std::vector<std::string>> keys_for_source(
      std::string source_id, std::optional<std::string> tenant) override {
    auto keys =
        co_await InMemoryContentStore::keys_for_source(std::move(source_id), std::move(tenant));
    handed_out += keys.size();
    co_return keys;
  }
};

// A folder kept in sync for a long time: `history` one-chunk sources ingested and deleted one
// after another (their chunks stay, flagged), then a source of two chunks and a map chunk of it
// stored in between, deleted. The chunks the last delete flagged, and what the content store
// handed out to it when it counts.
struct SyncedFolder {
  std::shared_ptr<StorageRegistry> registry = std::make_shared<StorageRegistry>();
  std::shared_ptr<InMemoryMetadataStore> metadata = std::make_shared<InMemoryMetadataStore>();

  SyncedFolder(std::shared_ptr<ContentStore> content, int history) {
    registry->register_("metadata", metadata);
    registry->register_("content", content);
    registry->register_("vector", std::make_shared<InMemoryVectorStore>());
    DeletePipeline pipeline({.storage = registry});
    for (int i = 0; i < history; ++i) {
      const std::string source = "file-" + std::to_string(i);
      put(source, {source + ":d:0"});
      async::run(pipeline.execute(KnowledgeDeleteRequest{.source_id = source}));
    }
    put("live", {"live:d:0", "elsewhere:d:0", "live:d:1"});
    async::run(content->store("live-map", Value{{"content", "a map"}, {"source_id", "live"}},
                              std::nullopt, std::nullopt));
  }
  void put(const std::string& source, const Texts& keys) {
    async::run(metadata->store(
        source,
        std::make_shared<const KnowledgeSource>(KnowledgeSource{.id = source, .state = "ready"}),
        std::nullopt, std::nullopt));
    auto content = registry->get("content");
    for (const std::string& key : keys) {
      const std::string named = key.starts_with("elsewhere") ? "elsewhere" : source;
      async::run(content->store(
          key, std::make_shared<const KnowledgeChunk>(chunk_record(key, named, "text of " + key)),
          std::nullopt, std::nullopt));
    }
  }
  KnowledgeDeleteResult delete_live() {
    DeletePipeline pipeline({.storage = registry});
    return result_of(async::run(pipeline.execute(KnowledgeDeleteRequest{.source_id = "live"})));
  }
  bool flagged(const std::string& key) {
    const auto held = async::run(registry->get("content")->get(key, std::nullopt));
    const Value* map = held ? std::get_if<Value>(&*held) : nullptr;
    const Value metadata = map ? map->value("metadata", Value::object())
                               : std::get<std::shared_ptr<const KnowledgeChunk>>(*held)->metadata;
    return metadata.value("is_deleted", false) == true;
  }
};

TEST(DeletePipelineTest, ASourceDeleteReadsItsOwnChunksWhateverTheHistory) {
  auto flagged_the_source = [](SyncedFolder& folder) {
    for (const std::string key : {"live:d:0", "live:d:1", "live-map"}) {
      EXPECT_TRUE(folder.flagged(key)) << key;
    }
    EXPECT_FALSE(folder.flagged("elsewhere:d:0"));
  };
  std::vector<std::size_t> handed_out;
  for (const int history : {10, 80}) {
    SCOPED_TRACE(history);
    auto content = std::make_shared<CountingContent>();
    SyncedFolder folder(content, history);
    content->handed_out = 0;
    EXPECT_EQ(folder.delete_live().deleted_count, 3);
    handed_out.push_back(content->handed_out);
    flagged_the_source(folder);
  }
  // The three keys, then each chunk read under its lock to flag it and again to retire it.
  EXPECT_EQ(handed_out, (std::vector<std::size_t>{9, 9}));

  SCOPED_TRACE("a store of the host's own, walked whole");
  SyncedFolder folder(std::make_shared<test::HostContent>(), 10);
  EXPECT_EQ(folder.delete_live().deleted_count, 3);
  flagged_the_source(folder);
}

}  // namespace
}  // namespace korvel::runtime::knowledge::pipeline
