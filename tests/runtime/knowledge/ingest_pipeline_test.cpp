#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "host_content.hpp"
#include "korvel/async/run.hpp"
#include "korvel/async/sleep.hpp"
#include "korvel/async/wait_for.hpp"
#include "korvel/events/emitter.hpp"
#include "korvel/foundation/cache/memory.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/logging/capture.hpp"
#include "korvel/runtime/knowledge/graph_store.hpp"
#include "korvel/runtime/knowledge/pipeline/delete.hpp"
#include "korvel/runtime/knowledge/pipeline/ingest.hpp"
#include "support/cancel_after.hpp"
#include "support/handled_cancel.hpp"
#include "support/log_records.hpp"
#include "support/own_cancellation.hpp"
#include "support/scripted_embedder.hpp"
#include "support/scripted_provider.hpp"
#include "temp_dir.hpp"

namespace korvel::runtime::knowledge::pipeline {
namespace {

using contracts::KnowledgeChunk;
using contracts::KnowledgeSource;
using Texts = std::vector<std::string>;

// Fails every vector write while `failing` is set; answers each vector write and delete after
// `answer_ms` of loop time (a remote store under load).
class FlakyVectorStore : public InMemoryVectorStore {
 public:
  bool failing = false;
  double answer_ms = 0;
  async::Task<void> store_vector(std::string key, Embedding embedding, StoredValue held,
                                 std::optional<std::string> tenant) override {
    if (failing) throw RuntimeError("vector store down");
    if (answer_ms > 0) co_await async::sleep(answer_ms);
    co_await InMemoryVectorStore::store_vector(std::move(key), std::move(embedding),
                                               std::move(held), std::move(tenant));
  }
  async::Task<bool> delete_(std::string key, std::optional<std::string> tenant) override {
    if (answer_ms > 0) co_await async::sleep(answer_ms);
    co_return co_await InMemoryVectorStore::delete_(std::move(key), std::move(tenant));
  }
};

// Refuses every entity.
class RefusingGraphStore : public InMemoryGraphStore {
 protected:
  async::Task<std::string> do_upsert_entity(std::string, std::string,
                                            std::optional<std::string>) override {
    throw RuntimeError("graph store down");
  }
};

struct Stores {
  std::shared_ptr<InMemoryMetadataStore> metadata = std::make_shared<InMemoryMetadataStore>();
  std::shared_ptr<InMemoryContentStore> content = std::make_shared<InMemoryContentStore>();
  std::shared_ptr<FlakyVectorStore> vectors = std::make_shared<FlakyVectorStore>();
  std::shared_ptr<InMemoryBinaryStore> binary = std::make_shared<InMemoryBinaryStore>();
  std::shared_ptr<StorageRegistry> registry = std::make_shared<StorageRegistry>();

  explicit Stores(const Texts& concerns = {"metadata", "content", "vector", "binary"}) {
    for (const std::string& concern : concerns) {
      if (concern == "metadata") registry->register_(concern, metadata);
      if (concern == "content") registry->register_(concern, content);
      if (concern == "vector") registry->register_(concern, vectors);
      if (concern == "binary") registry->register_(concern, binary);
    }
  }

  std::optional<KnowledgeSource> source(const std::string& id,
                                        std::optional<std::string> tenant = std::nullopt) {
    auto stored = async::run(metadata->get(id, std::move(tenant)));
    if (!stored) return std::nullopt;
    return *std::get<std::shared_ptr<const KnowledgeSource>>(*stored);
  }
  void put_source(KnowledgeSource source) {
    std::string id = source.id;
    async::run(metadata->store(id, std::make_shared<const KnowledgeSource>(std::move(source)),
                               std::nullopt, std::nullopt));
  }
  Texts content_ids(std::optional<std::string> tenant = std::nullopt) {
    Texts ids;
    for (const StoredValue& value : async::run(content->all(std::move(tenant)))) {
      ids.push_back(std::get<std::shared_ptr<const KnowledgeChunk>>(value)->id);
    }
    return ids;
  }
  Texts vector_ids() {
    Texts ids;
    for (const StoredValue& value : async::run(vectors->all(std::nullopt))) {
      ids.push_back(std::get<std::shared_ptr<const KnowledgeChunk>>(value)->id);
    }
    return ids;
  }
  std::string blob(const std::string& source_id) {
    auto stored = async::run(binary->get(source_id, std::nullopt));
    return stored ? std::get<Blob>(*stored).bytes : "<none>";
  }
};

KnowledgeIngestResult result_of(const PipelineResult& answer) {
  const Value& data = answer.success ? answer.data : answer.metadata["ingest_result"];
  return host::from_value<KnowledgeIngestResult>(data);
}

Value doc(const std::string& id, const std::string& content) {
  return Value{{"id", id}, {"content", content}};
}

KnowledgeIngestRequest small_request(std::vector<Value> documents, std::string source_id = "s1") {
  return {.documents = std::move(documents),
          .source_id = std::move(source_id),
          .source_title = "Guide",
          .chunk_size = 8,
          .chunk_overlap = 0};
}

TEST(IngestPipelineTest, RefusesUnusableRequestsWithoutTouchingAStoredSource) {
  Stores stores;
  stores.put_source({.id = "s1", .chunk_count = 4, .state = "ready"});
  stores.put_source({.id = "", .chunk_count = 1, .state = "ready"});
  IngestPipeline pipeline(
      {.storage = stores.registry, .enrichment = std::make_shared<BasicEnrichmentProvider>()});
  struct Case {
    KnowledgeIngestRequest request;
    std::string error;
  };
  const std::vector<Value> docs{doc("d", "text")};
  const std::vector<Case> cases = {
      {{.source_id = "s1"}, "Documents list must not be empty"},
      {{.source_id = ""}, "Documents list must not be empty"},
      {{.documents = docs, .source_id = ""}, "source_id is required"},
      {{.documents = docs, .source_id = "s1", .chunk_size = 0},
       "chunk_size must be positive, got 0"},
      {{.documents = docs, .source_id = "s1", .chunk_size = -5},
       "chunk_size must be positive, got -5"},
      {{.documents = docs, .source_id = "s1", .chunk_overlap = -1},
       "chunk_overlap must be at least 0 and below chunk_size (500), got -1"},
      {{.documents = docs, .source_id = "s1", .chunk_size = 50, .chunk_overlap = 50},
       "chunk_overlap must be at least 0 and below chunk_size (50), got 50"},
      {{.documents = docs, .source_id = "s1", .chunk_strategy = "Fixed_Size"},
       "chunk_strategy must be one of 'fixed_size', 'recursive', 'markdown_header', 'semantic', "
       "got 'Fixed_Size'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    const PipelineResult answer = async::run(pipeline.execute(c.request));
    EXPECT_FALSE(answer.success);
    EXPECT_EQ(answer.error, c.error);
    EXPECT_EQ(answer.latency_ms, 0.0);
    const KnowledgeIngestResult failed = result_of(answer);
    EXPECT_EQ(failed.status, "failed");
    EXPECT_EQ(failed.chunks_created, 0);
    EXPECT_EQ(failed.error, c.error);
    EXPECT_EQ(failed.source_id, c.request.source_id);
    EXPECT_EQ(stores.source("s1")->state, "ready");
    EXPECT_EQ(stores.source("")->state, "ready");
  }
  EXPECT_TRUE(stores.content_ids().empty());
}

TEST(IngestPipelineTest, ASuccessfulIngestStoresChunksAndTheReadySource) {
  Stores stores;
  const host::Timestamp created = host::Timestamp::fromisoformat("2020-01-02T03:04:05+00:00");
  stores.put_source({.id = "s1",
                     .title = "Old",
                     .chunk_count = 2,
                     .metadata = Value{{"owner", "ann"}, {"document_count", 1}},
                     .state = "archived",
                     .config = Value{{"x", 1}},
                     .created_at = created});
  auto embedder = std::make_shared<test_support::ScriptedEmbedder>(std::vector<double>{1, 2});
  auto bus = std::make_shared<events::EventEmitter>();
  std::vector<Value> events;
  bus->on("knowledge.ingested",
          events::make_handler([&](events::Event& e) { events.push_back(e.data); }));
  auto cache = std::make_shared<foundation::cache::MemoryCache>();
  async::run(cache->set(KnowledgeCacheKeys::source_metadata("s1"), Value("stale")));
  IngestPipeline pipeline({.storage = stores.registry,
                           .enrichment = std::make_shared<BasicEnrichmentProvider>(),
                           .event_emitter = bus,
                           .cache_invalidator = std::make_shared<KnowledgeCacheInvalidator>(cache),
                           .embedder = embedder});
  const PipelineResult answer = async::run(pipeline.execute(
      small_request({doc("a", "ab"), doc("b", "bc"), doc("c", "ab")})));  // "ab" twice

  ASSERT_TRUE(answer.success) << answer.error.value_or("");
  const KnowledgeIngestResult result = result_of(answer);
  EXPECT_EQ(result.status, "success");
  EXPECT_EQ(result.chunks_created, 2);  // the second "ab" is dropped
  EXPECT_EQ(answer.metadata, (Value{{"chunks_created", 2}}));
  EXPECT_EQ(answer.latency_ms, 0.0);
  EXPECT_EQ(stores.content_ids(), (Texts{"s1:a:0", "s1:b:1"}));
  EXPECT_EQ(stores.vector_ids(), (Texts{"s1:a:0", "s1:b:1"}));
  EXPECT_EQ(stores.blob("s1"), "abbc");
  EXPECT_EQ(embedder->batches, (std::vector<Texts>{{"ab", "bc", "ab"}}));  // one call
  auto stored = async::run(stores.content->get("s1:b:1", std::nullopt));
  const auto* chunk = static_cast<const EnrichedChunk*>(
      std::get<std::shared_ptr<const KnowledgeChunk>>(*stored).get());
  ASSERT_NE(chunk, nullptr);
  EXPECT_EQ(chunk->embedding, (std::vector<double>{1, 2}));
  EXPECT_EQ(chunk->source_title, "Guide");

  const KnowledgeSource source = *stores.source("s1");
  EXPECT_EQ(source.state, "ready");
  EXPECT_EQ(source.provider, "ingest");
  EXPECT_EQ(source.title, "Guide");
  EXPECT_EQ(source.chunk_count, 4);
  EXPECT_EQ(source.metadata, (Value{{"owner", "ann"}, {"document_count", 3}}));
  EXPECT_EQ(source.config, Value::object());
  EXPECT_EQ(source.created_at, created);
  ASSERT_TRUE(source.indexed_at);
  EXPECT_GE(*source.indexed_at, source.updated_at);
  EXPECT_FALSE(async::run(cache->get(KnowledgeCacheKeys::source_metadata("s1"))));

  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], (Value{{"source_id", "s1"},
                              {"chunks_created", 2},
                              {"latency_ms", result.latency_ms},
                              {"chunk_strategy", "fixed_size"}}));
}

TEST(IngestPipelineTest, FailuresGiveAFailedResultAndAFailedSource) {
  struct Case {
    std::string name;
    Texts concerns;
    std::function<std::vector<std::vector<double>>(const Texts&)> batch;
    std::string error;
    std::optional<std::string> state;  // of "s1" afterwards
  };
  const auto nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Case> cases = {
      {"embedder down",
       {"metadata", "content", "vector", "binary"},
       [](const Texts&) -> std::vector<std::vector<double>> {
         throw RuntimeError("embedder down");
       },
       "embedder down",
       "failed"},
      {"one vector short",
       {"metadata", "content", "vector", "binary"},
       [](const Texts&) { return std::vector<std::vector<double>>{{1.0}}; },
       "the embedder answered 1 vectors for 2 chunks",
       "failed"},
      {"not finite",
       {"metadata", "content", "vector", "binary"},
       [nan](const Texts&) {
         return std::vector<std::vector<double>>{{1.0}, {nan}};
       },
       "the embedder answered a non-finite value for chunk 's1:b:1'",
       "failed"},
      {"no vector store",
       {"metadata", "content", "binary"},
       nullptr,
       "No storage provider registered for concern 'vector'",
       "failed"},
      {"no metadata store",
       {"content", "vector", "binary"},
       nullptr,
       "No storage provider registered for concern 'metadata'",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stores stores(c.concerns);
    auto embedder = std::make_shared<test_support::ScriptedEmbedder>();
    embedder->batch_answer = c.batch;
    IngestPipeline pipeline({.storage = stores.registry,
                             .enrichment = std::make_shared<BasicEnrichmentProvider>(),
                             .embedder = embedder});
    logging::LogCapture capture;
    const PipelineResult answer =
        async::run(pipeline.execute(small_request({doc("a", "ab"), doc("b", "cd")})));
    EXPECT_FALSE(answer.success);
    EXPECT_EQ(answer.error, c.error);
    EXPECT_EQ(result_of(answer).chunks_created, 0);
    EXPECT_TRUE(stores.content_ids().empty());  // nothing written before the failing step
    if (c.state) {
      EXPECT_EQ(stores.source("s1")->state, *c.state);
    } else {
      EXPECT_FALSE(stores.source("s1"));
    }
  }
}

TEST(IngestPipelineTest, AfterReadyTheIngestStandsWhateverListenersDo) {
  Stores stores;
  auto bus = std::make_shared<events::EventEmitter>();
  bus->on("knowledge.ingested",
          events::make_handler([](events::Event&) { throw RuntimeError("listener broke"); }));
  IngestPipeline pipeline({.storage = stores.registry,
                           .enrichment = std::make_shared<BasicEnrichmentProvider>(),
                           .event_emitter = bus});
  logging::LogCapture capture;
  const PipelineResult answer = async::run(pipeline.execute(small_request({doc("a", "ab")})));
  EXPECT_TRUE(answer.success);
  EXPECT_EQ(stores.source("s1")->state, "ready");
  const auto records = test_support::records_from(capture, INGEST_LOGGER);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, "knowledge.ingested delivery failed; the ingest stands");
}

// Refuses to write a source in the given state.
class RefusingMetadataStore : public InMemoryMetadataStore {
 public:
  explicit RefusingMetadataStore(Texts refused) : refused_(std::move(refused)) {}
  async::Task<void> store(std::string key, StoredValue value, std::optional<StoredValue> metadata,
                          std::optional<std::string> tenant) override {
    if (auto* source = std::get_if<std::shared_ptr<const KnowledgeSource>>(&value);
        source && std::find(refused_.begin(), refused_.end(), (*source)->state) != refused_.end()) {
      throw RuntimeError("metadata store refuses '" + (*source)->state + "'");
    }
    co_await InMemoryMetadataStore::store(std::move(key), std::move(value), std::move(metadata),
                                          std::move(tenant));
  }

 private:
  Texts refused_;
};

TEST(IngestPipelineTest, AFailingFailureMarkIsLoggedAndTheResultStillComes) {
  auto registry = std::make_shared<StorageRegistry>();
  auto metadata = std::make_shared<RefusingMetadataStore>(Texts{"ready", "failed"});
  registry->register_("metadata", metadata);
  registry->register_("content", std::make_shared<InMemoryContentStore>());
  registry->register_("vector", std::make_shared<InMemoryVectorStore>());
  registry->register_("binary", std::make_shared<InMemoryBinaryStore>());
  IngestPipeline pipeline(
      {.storage = registry, .enrichment = std::make_shared<BasicEnrichmentProvider>()});
  logging::LogCapture capture;
  const PipelineResult answer = async::run(pipeline.execute(small_request({doc("a", "ab")})));
  EXPECT_FALSE(answer.success);
  EXPECT_EQ(answer.error, "metadata store refuses 'ready'");
  const auto records = test_support::records_from(capture, INGEST_LOGGER);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, "marking the source failed did not succeed");
  EXPECT_EQ(records[0].extra["error"], "metadata store refuses 'failed'");
  auto stored = async::run(metadata->get("s1", std::nullopt));
  EXPECT_EQ(std::get<std::shared_ptr<const KnowledgeSource>>(*stored)->state, "indexing");
}

TEST(IngestPipelineTest, CancellationPassesThrough) {
  Stores stores;
  // The embedder's batch never answers before the cancel: it waits on loop time.
  class SlowEmbedder : public test_support::ScriptedEmbedder {
   public:
    async::Task<std::vector<std::vector<double>>> batch(std::vector<std::string> texts) override {
      co_await async::sleep(10'000);
      co_return std::vector<std::vector<double>>(texts.size(), vector);
    }
  };
  IngestPipeline slow({.storage = stores.registry,
                       .enrichment = std::make_shared<BasicEnrichmentProvider>(),
                       .embedder = std::make_shared<SlowEmbedder>()});
  EXPECT_TRUE(
      async::run(test_support::cancelled_after(slow.execute(small_request({doc("a", "ab")})), 10)));
  EXPECT_EQ(stores.source("s1")->state, "indexing");
}

// Nobody cancelled the ingest: the embedder's own CancelledError fails it like any error, and the
// source it had moved to "indexing" is marked "failed"; also for a caller that handled a cancel of
// its own before.
TEST(IngestPipelineTest, AStepsOwnCancelIsAFailedIngest) {
  for (const bool handled_before : {false, true}) {
    SCOPED_TRACE(handled_before ? "caller that handled a cancel before" : "fresh caller");
    Stores stores;
    class OwnCancellingEmbedder : public test_support::ScriptedEmbedder {
     public:
      async::Task<std::vector<std::vector<double>>> batch(std::vector<std::string>) override {
        co_await test_support::stop_own_worker();
        co_return std::vector<std::vector<double>>{};
      }
    };
    IngestPipeline pipeline({.storage = stores.registry,
                             .enrichment = std::make_shared<BasicEnrichmentProvider>(),
                             .embedder = std::make_shared<OwnCancellingEmbedder>()});
    const PipelineResult answer = async::run(
        test_support::by_caller(handled_before, pipeline.execute(small_request({doc("a", "ab")}))));
    EXPECT_FALSE(answer.success);
    EXPECT_EQ(stores.source("s1")->state, "failed");
  }
}

TEST(IngestPipelineTest, ACutDuringAChunksVectorWriteOrDeleteKeepsTheChunkAndItsVectorTogether) {
  // The vector store answers each write and delete in 3 s; the caller gives up 1 s into the first
  // one. The chunk and its vector land or go together; later chunks are not written.
  struct Case {
    const char* name;
    std::vector<Value> before;  // ingested first, at once
    std::vector<Value> cut;     // the ingest cut
    Texts ids;
  };
  const Case cases[] = {
      {"a plain ingest writing its first chunk", {}, {doc("a", "ab"), doc("b", "bc")}, {"s1:a:0"}},
      {"an incremental ingest deleting a chunk no longer there",
       {doc("a", "ab"), doc("b", "bc")},
       {doc("a", "ab")},
       {"s1:a:0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stores stores;
    std::shared_ptr<RecordManager> records;
    if (!c.before.empty()) records = std::make_shared<InMemoryRecordManager>();
    IngestPipeline pipeline({.storage = stores.registry,
                             .enrichment = std::make_shared<BasicEnrichmentProvider>(),
                             .embedder = std::make_shared<test_support::ScriptedEmbedder>(),
                             .record_manager = records});
    if (!c.before.empty())
      ASSERT_TRUE(async::run(pipeline.execute(small_request(c.before))).success);
    stores.vectors->answer_ms = 3000;
    EXPECT_TRUE(async::run(test_support::cancelled_after_then_settled(
                               pipeline.execute(small_request(c.cut)), 1000, 60'000),
                           {.virtual_time = true}));
    EXPECT_EQ(stores.content_ids(), c.ids);
    EXPECT_EQ(stores.vector_ids(), c.ids);
  }
}

// A vector store whose writes take 3 s; the caller gives up 1 s into the first chunk's. The cut
// ingest returns once that chunk and its vector have landed, and their count with them: the same
// ingest asked again counts every stored chunk and document once, and a delete of the source
// asked instead leaves none of its chunks live.
TEST(IngestPipelineTest, WhatACutIngestStoredIsCountedAndGoesWithItsSource) {
  for (const bool deleting : {false, true}) {
    SCOPED_TRACE(deleting ? "then deleted" : "then asked again");
    Stores stores;
    IngestPipeline pipeline({.storage = stores.registry,
                             .enrichment = std::make_shared<BasicEnrichmentProvider>(),
                             .embedder = std::make_shared<test_support::ScriptedEmbedder>()});
    DeletePipeline remove({.storage = stores.registry});
    const KnowledgeIngestRequest upload =
        small_request({doc("a", "alpha beta"), doc("b", "gamma delta")});
    async::run(
        [](Stores& stores, IngestPipeline& pipeline, DeletePipeline& remove,
           const KnowledgeIngestRequest& upload, bool deleting) -> async::Task<void> {
          stores.vectors->answer_ms = 3000;
          EXPECT_TRUE(co_await test_support::cancelled_after(pipeline.execute(upload), 1000));
          EXPECT_EQ((co_await stores.content->all(std::nullopt)).size(), 1u);
          stores.vectors->answer_ms = 0;
          if (deleting) {
            EXPECT_TRUE(
                (co_await remove.execute(KnowledgeDeleteRequest{.source_id = std::string("s1")}))
                    .success);
          } else {
            EXPECT_TRUE((co_await pipeline.execute(upload)).success);
          }
          co_await async::sleep(60'000);
        }(stores, pipeline, remove, upload, deleting),
        {.virtual_time = true});
    if (deleting) {
      for (const StoredValue& value : async::run(stores.content->all(std::nullopt))) {
        const auto& chunk = *std::get<std::shared_ptr<const KnowledgeChunk>>(value);
        EXPECT_EQ(chunk.metadata.value("is_deleted", Value(false)), true) << chunk.id;
      }
      continue;
    }
    const KnowledgeSource source = *stores.source("s1");
    EXPECT_EQ(source.chunk_count, static_cast<std::int64_t>(stores.content_ids().size()));
    EXPECT_EQ(source.metadata["document_count"], 2);
  }
}

// A source store that answers each write after `answer_ms` of loop time (a remote store under
// load, or one that stopped answering), and refuses the next `refused_ready` writes of a "ready"
// source.
class RemoteSources : public InMemoryMetadataStore {
 public:
  double answer_ms = 0;
  int refused_ready = 0;
  async::Task<void> store(std::string key, StoredValue value, std::optional<StoredValue> metadata,
                          std::optional<std::string> tenant) override {
    if (answer_ms > 0) co_await async::sleep(answer_ms);
    const auto* source = std::get_if<std::shared_ptr<const KnowledgeSource>>(&value);
    if (refused_ready > 0 && source && (*source)->state == "ready") {
      --refused_ready;
      throw RuntimeError("source store down");
    }
    co_await InMemoryMetadataStore::store(std::move(key), std::move(value), std::move(metadata),
                                          std::move(tenant));
  }
};

// The caller gives up 1 s into the first chunk's 3 s vector write, and the source store stops
// answering then. The chunk lands; the counts of what landed are one more landing, begun given up
// since the caller's cancel came during the ingest: cut 10 s after it began, so the cut ingest
// raises then rather than never.
TEST(IngestPipelineTest, ACutIngestsCountsWriteHasTheLandingsBoundFromItsStart) {
  Stores stores({"content", "vector", "binary"});
  auto sources = std::make_shared<RemoteSources>();
  stores.registry->register_("metadata", sources);
  IngestPipeline pipeline({.storage = stores.registry,
                           .enrichment = std::make_shared<BasicEnrichmentProvider>(),
                           .embedder = std::make_shared<test_support::ScriptedEmbedder>()});
  const double raised_at = async::run(
      [](Stores& stores, RemoteSources& sources, IngestPipeline& pipeline) -> async::Task<double> {
        stores.vectors->answer_ms = 3000;
        auto ingest = async::spawn(
            pipeline.execute(small_request({doc("a", "alpha beta"), doc("b", "gamma delta")})));
        co_await async::sleep(1000);
        sources.answer_ms = 1e12;
        ingest.cancel();
        EXPECT_THROW(co_await ingest, async::CancelledError);
        co_return async::current_loop().time();
      }(stores, *sources, pipeline),
      {.virtual_time = true});
  EXPECT_EQ(raised_at, 13000);
  EXPECT_EQ(stores.content_ids().size(), 1u);
}

// A language model that takes 3 s to find nothing in a text.
class SlowGraphModel : public providers::LLMProvider {
 protected:
  async::Task<std::string> do_complete(std::string, providers::CompleteOptions) override {
    co_await async::sleep(3000);
    co_return R"({"entities": [], "relations": []})";
  }
  async::Generator<std::string> do_stream(std::string, providers::StreamOptions) override {
    co_return;
  }
  async::Task<providers::Embedding> do_embed(std::string) override { co_return {}; }
};

// Ingests that stored chunks but whose counts never reached the source: the caller gave up during
// the "ready" write (on either path), its time limit passed during the graph extraction, the
// counts write of an ingest cut during its first chunk found the source store stopped, or the
// "ready" write failed once. The same ingest asked again counts every chunk and document stored
// for the source once, parents aside.
TEST(IngestPipelineTest, AnIngestAskedAgainCountsWhatIsStoredWhicheverWriteWasCutOrFailed) {
  using First = std::function<async::Task<void>(Stores&, RemoteSources&, IngestPipeline&,
                                                const KnowledgeIngestRequest&)>;
  struct Case {
    const char* name;
    First first;
    bool graph = false;
    std::optional<std::int64_t> child_chunk_size{};
  };
  const First cut_in_the_ready_write =
      [](Stores& stores, RemoteSources& sources, IngestPipeline& pipeline,
         const KnowledgeIngestRequest& upload) -> async::Task<void> {
    sources.answer_ms = 1000;  // "pending" and "indexing" in the first 2 s, "ready" next
    EXPECT_TRUE(co_await test_support::cancelled_after(pipeline.execute(upload), 2500));
    const std::optional<StoredValue> held = co_await sources.get("s1", std::nullopt);
    EXPECT_EQ(std::get<std::shared_ptr<const KnowledgeSource>>(*held)->state, "indexing");
    EXPECT_FALSE((co_await stores.content->all(std::nullopt)).empty());
  };
  const std::vector<Case> cases{
      {"cut in the ready write", cut_in_the_ready_write},
      {"parent-aware, cut in the ready write", cut_in_the_ready_write, false, 4},
      {"timed out during the graph extraction",
       [](Stores&, RemoteSources&, IngestPipeline& pipeline,
          const KnowledgeIngestRequest& upload) -> async::Task<void> {
         EXPECT_THROW(co_await async::wait_for(pipeline.execute(upload), 2000), TimeoutError);
       },
       true},
      {"counts write cut",
       [](Stores& stores, RemoteSources& sources, IngestPipeline& pipeline,
          const KnowledgeIngestRequest& upload) -> async::Task<void> {
         stores.vectors->answer_ms = 3000;
         auto ingest = async::spawn(pipeline.execute(upload));
         co_await async::sleep(1000);
         sources.answer_ms = 1e12;
         ingest.cancel();
         EXPECT_THROW(co_await ingest, async::CancelledError);
         EXPECT_EQ((co_await stores.content->all(std::nullopt)).size(), 1u);
       }},
      {"ready write refused once",
       [](Stores&, RemoteSources& sources, IngestPipeline& pipeline,
          const KnowledgeIngestRequest& upload) -> async::Task<void> {
         sources.refused_ready = 1;
         EXPECT_FALSE((co_await pipeline.execute(upload)).success);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stores stores({"content", "vector", "binary"});
    auto sources = std::make_shared<RemoteSources>();
    stores.registry->register_("metadata", sources);
    stores.metadata = sources;
    IngestPipelineOptions options{.storage = stores.registry,
                                  .enrichment = std::make_shared<BasicEnrichmentProvider>(),
                                  .embedder = std::make_shared<test_support::ScriptedEmbedder>(),
                                  .child_chunk_size = c.child_chunk_size};
    if (c.graph) {
      options.graph_store = std::make_shared<InMemoryGraphStore>();
      options.graph_extractor =
          std::make_shared<GraphExtractor>(std::make_shared<SlowGraphModel>());
    }
    IngestPipeline pipeline(options);
    const KnowledgeIngestRequest upload =
        small_request({doc("a", "alpha beta"), doc("b", "gamma delta")});
    async::run(
        [](const Case& c, Stores& stores, RemoteSources& sources, IngestPipeline& pipeline,
           const KnowledgeIngestRequest& upload) -> async::Task<void> {
          co_await c.first(stores, sources, pipeline, upload);
          co_await async::sleep(60'000);
          sources.answer_ms = 0;
          stores.vectors->answer_ms = 0;
          EXPECT_TRUE((co_await pipeline.execute(upload)).success);
        }(c, stores, *sources, pipeline, upload),
        {.virtual_time = true});
    std::int64_t stored = 0;
    for (const StoredValue& value : async::run(stores.content->all(std::nullopt))) {
      const auto& chunk = *std::get<std::shared_ptr<const KnowledgeChunk>>(value);
      if (!chunk.metadata.value("is_parent", false)) ++stored;
    }
    const KnowledgeSource source = *stores.source("s1");
    EXPECT_EQ(source.state, "ready");
    EXPECT_EQ(source.chunk_count, stored);
    EXPECT_EQ(source.metadata["document_count"], 2);
  }
}

// A host's content store that cannot list its keys: an ingest finding chunks stored before counts
// what it wrote, as it did, and succeeds.
class UnlistedContent : public test::HostContent {
 public:
  async::Task<std::vector<KeyedValue>> items(std::optional<std::string> tenant) override {
    return StorageProvider::items(std::move(tenant));
  }
};

TEST(IngestPipelineTest, AnIngestAgainIntoAContentStoreThatCannotListItsKeysCountsWhatItWrote) {
  Stores stores({"metadata", "vector", "binary"});
  stores.registry->register_("content", std::make_shared<UnlistedContent>());
  IngestPipeline pipeline(
      {.storage = stores.registry, .enrichment = std::make_shared<BasicEnrichmentProvider>()});
  const KnowledgeIngestRequest upload =
      small_request({doc("a", "alpha beta"), doc("b", "gamma delta")});
  ASSERT_TRUE(async::run(pipeline.execute(upload)).success);
  ASSERT_TRUE(async::run(pipeline.execute(upload)).success);
  const KnowledgeSource source = *stores.source("s1");
  EXPECT_EQ(source.chunk_count, 4);
  EXPECT_EQ(source.metadata["document_count"], 2);
}

TEST(IngestPipelineTest, ReingestingTheSameDocumentsCountsThemOnce) {
  for (bool with_ids : {true, false}) {
    SCOPED_TRACE(with_ids ? "with ids" : "without ids");
    Stores stores;
    IngestPipeline pipeline(
        {.storage = stores.registry, .enrichment = std::make_shared<BasicEnrichmentProvider>()});
    auto documents = [&](const std::string& second) {
      std::vector<Value> docs{doc("a", "first text"), doc("b", second)};
      if (!with_ids) {
        for (Value& d : docs) d.erase("id");
      }
      return small_request(docs);
    };
    ASSERT_TRUE(async::run(pipeline.execute(documents("second"))).success);
    const Texts first_ids = stores.content_ids();
    EXPECT_EQ(first_ids.size(), 3u);
    ASSERT_TRUE(async::run(pipeline.execute(documents("second"))).success);
    EXPECT_EQ(stores.content_ids(), first_ids);  // replaced, not copied
    EXPECT_TRUE(stores.vector_ids().empty());    // no embedder, no vector rows
    EXPECT_EQ(async::run(stores.content->search_text("first", 10, std::nullopt)).size(), 1u);
    KnowledgeSource source = *stores.source("s1");
    EXPECT_EQ(source.chunk_count, 3);
    EXPECT_EQ(source.metadata["document_count"], 2);

    // A changed second document adds its new chunks, and counts as a new document only when
    // none of its chunks was stored before (no id: its id follows its text).
    ASSERT_TRUE(async::run(pipeline.execute(documents("second, longer"))).success);
    source = *stores.source("s1");
    EXPECT_EQ(source.chunk_count, with_ids ? 4 : 5);
    EXPECT_EQ(source.metadata["document_count"], with_ids ? 2 : 3);
  }
}

// A document whose metadata marks its chunks parents, beside a plain one, on either path: the
// chunks stored marked are read as parents, so neither the first ingest nor the same again counts
// them, and the counts stay those of the chunks stored unmarked.
TEST(IngestPipelineTest, ChunksADocumentMarksParentsAreNeverCounted) {
  for (const std::optional<std::int64_t> child_chunk_size : {std::optional<std::int64_t>{}, {3}}) {
    SCOPED_TRACE(child_chunk_size ? "parent-aware" : "plain");
    Stores stores;
    IngestPipeline pipeline({.storage = stores.registry,
                             .enrichment = std::make_shared<BasicEnrichmentProvider>(),
                             .child_chunk_size = child_chunk_size});
    Value marked = doc("a", "alpha beta");
    marked["metadata"] = Value{{"is_parent", true}};
    const KnowledgeIngestRequest upload = small_request({marked, doc("b", "gamma delta")});
    std::vector<std::pair<std::int64_t, Value>> counts;
    for (int run = 0; run < 2; ++run) {
      ASSERT_TRUE(async::run(pipeline.execute(upload)).success);
      const KnowledgeSource source = *stores.source("s1");
      counts.emplace_back(source.chunk_count, source.metadata["document_count"]);
    }
    std::int64_t unmarked = 0;
    for (const StoredValue& value : async::run(stores.content->all(std::nullopt))) {
      const auto& chunk = *std::get<std::shared_ptr<const KnowledgeChunk>>(value);
      if (!chunk.metadata.value("is_parent", false)) ++unmarked;
    }
    EXPECT_EQ(counts[0], counts[1]);
    EXPECT_EQ(counts[1].first, unmarked);
    EXPECT_EQ(counts[1].second, 1);
  }
}

TEST(IngestPipelineTest, ParentChildPathStoresMarkedParentsAndEmbeddedChildren) {
  Stores stores;
  auto embedder = std::make_shared<test_support::ScriptedEmbedder>();
  auto records = std::make_shared<InMemoryRecordManager>();
  auto provider = std::make_shared<test_support::ScriptedProvider>();
  IngestPipeline pipeline({.storage = stores.registry,
                           .enrichment = std::make_shared<BasicEnrichmentProvider>(),
                           .embedder = embedder,
                           .record_manager = records,
                           .child_chunk_size = 3,
                           .graph_store = std::make_shared<InMemoryGraphStore>(),
                           .graph_extractor = std::make_shared<GraphExtractor>(provider)});
  logging::LogCapture capture;
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    KnowledgeIngestRequest request = small_request({doc("a", "abcdefgh"), doc("b", "xyz")});
    request.chunk_size = 5;
    const PipelineResult answer = async::run(pipeline.execute(request));
    ASSERT_TRUE(answer.success) << answer.error.value_or("");
    EXPECT_EQ(result_of(answer).chunks_created, 4);  // children only
  }
  EXPECT_EQ(stores.content_ids(), (Texts{"s1:a:0", "s1:a:1", "s1:b:2", "s1:a:0:child:0",
                                         "s1:a:0:child:1", "s1:a:1:child:0", "s1:b:2:child:0"}));
  EXPECT_EQ(stores.vector_ids(),
            (Texts{"s1:a:0:child:0", "s1:a:0:child:1", "s1:a:1:child:0", "s1:b:2:child:0"}));
  EXPECT_EQ(embedder->batches[0], (Texts{"abc", "de", "fgh", "xyz"}));
  auto parent = async::run(stores.content->get("s1:a:0", std::nullopt));
  EXPECT_EQ(std::get<std::shared_ptr<const KnowledgeChunk>>(*parent)->metadata["is_parent"], true);
  auto child = async::run(stores.content->get("s1:a:0:child:1", std::nullopt));
  EXPECT_EQ(std::get<std::shared_ptr<const KnowledgeChunk>>(*child)->metadata["parent_id"],
            "s1:a:0");
  EXPECT_EQ(stores.blob("s1"), "abcdefghxyz");
  EXPECT_TRUE(provider->prompts.empty());  // no graph extraction
  EXPECT_TRUE(async::run(records->list_keys("s1")).empty());
  const KnowledgeSource source = *stores.source("s1");
  EXPECT_EQ(source.chunk_count, 4);  // the second run stored no new child id
  EXPECT_EQ(source.metadata["document_count"], 2);
  const Texts messages = test_support::messages_from(capture, INGEST_LOGGER);
  ASSERT_EQ(messages.size(), 2u);  // once per ingest
  EXPECT_EQ(messages[0],
            "graph extraction is skipped on the parent-aware (child_chunk_size) ingest path for "
            "source 's1'; this is a documented v1 limit — graph extraction runs only on the "
            "default (non-parent-aware) ingest path");
}

TEST(IngestPipelineTest, IncrementalRunsWriteOnlyWhatChanged) {
  // Each run opens its record manager anew: the SQLite one reopens its file, so the hashes of
  // one run must survive into a fresh manager for the next to skip the unchanged chunks.
  for (const bool on_file : {false, true}) {
    SCOPED_TRACE(on_file ? "sqlite file" : "in memory");
    TempDir dir;
    const auto memory = std::make_shared<InMemoryRecordManager>();
    auto open = [&]() -> std::shared_ptr<RecordManager> {
      if (on_file) return std::make_shared<SQLiteRecordManager>(dir.file("records.db"));
      return memory;
    };
    Stores stores;
    auto embedder = std::make_shared<test_support::ScriptedEmbedder>();
    std::shared_ptr<RecordManager> records;
    auto ingest = [&](std::vector<Value> documents) {
      records.reset();  // the previous run's manager closes before the next opens
      records = open();
      IngestPipeline pipeline({.storage = stores.registry,
                               .enrichment = std::make_shared<BasicEnrichmentProvider>(),
                               .embedder = embedder,
                               .record_manager = records});
      KnowledgeIngestRequest request = small_request(std::move(documents));
      request.tenant = "acme";
      return async::run(pipeline.execute(request));
    };
    const std::string ns = std::string("acme") + '\0' + "s1";

    ASSERT_TRUE(ingest({doc("a", "alpha"), doc("b", "beta"), doc("c", "gamma")}).success);
    EXPECT_EQ(embedder->batches, (std::vector<Texts>{{"alpha", "beta", "gamma"}}));
    EXPECT_EQ(async::run(records->list_keys(ns)).size(), 3u);

    embedder->batches.clear();
    PipelineResult again = ingest({doc("a", "alpha"), doc("b", "beta"), doc("c", "gamma")});
    ASSERT_TRUE(again.success);
    EXPECT_EQ(result_of(again).chunks_created, 3);
    EXPECT_TRUE(embedder->batches.empty());  // nothing changed, nothing embedded

    ASSERT_TRUE(ingest({doc("a", "alpha"), doc("b", "BETA!"), doc("c", "gamma")}).success);
    EXPECT_EQ(embedder->batches, (std::vector<Texts>{{"BETA!"}}));

    embedder->batches.clear();
    ASSERT_TRUE(ingest({doc("a", "alpha"), doc("b", "BETA!")}).success);
    EXPECT_TRUE(embedder->batches.empty());
    EXPECT_EQ(stores.content_ids("acme"), (Texts{"s1:a:0", "s1:b:1"}));
    EXPECT_FALSE(async::run(stores.vectors->get("s1:c:2", "acme")));
    EXPECT_EQ(std::get<Blob>(*async::run(stores.binary->get("s1", "acme"))).bytes, "alphaBETA!");
    KnowledgeSource source = *stores.source("s1", "acme");
    EXPECT_EQ(source.chunk_count, 2);  // replaced on this path
    EXPECT_EQ(source.metadata["document_count"], 2);

    // A failing vector write fails the run and leaves the remembered hashes as they were.
    const RecordMap before = async::run(records->list_keys(ns));
    stores.vectors->failing = true;
    const PipelineResult failed = ingest({doc("a", "alpha 2"), doc("b", "BETA!")});
    EXPECT_FALSE(failed.success);
    EXPECT_EQ(failed.error, "vector store down");
    EXPECT_EQ(async::run(records->list_keys(ns)), before);
    EXPECT_EQ(stores.source("s1", "acme")->state, "failed");
    stores.vectors->failing = false;
    embedder->batches.clear();
    ASSERT_TRUE(ingest({doc("a", "alpha 2"), doc("b", "BETA!")}).success);
    EXPECT_EQ(embedder->batches, (std::vector<Texts>{{"alpha 2"}}));  // written again
  }
}

// An incremental pipeline over the stores, embedding with `embedder`.
IngestPipeline incremental_pipeline(const Stores& stores,
                                    std::shared_ptr<test_support::ScriptedEmbedder> embedder) {
  return IngestPipeline({.storage = stores.registry,
                         .enrichment = std::make_shared<BasicEnrichmentProvider>(),
                         .embedder = std::move(embedder),
                         .record_manager = std::make_shared<InMemoryRecordManager>()});
}

// Runs `request` again through `pipeline`, and expects it to succeed with its three chunks,
// embedding and writing again chunk "s1:b:1" alone when `written_again`, else nothing.
void rerun_and_expect(IngestPipeline& pipeline, const KnowledgeIngestRequest& request,
                      test_support::ScriptedEmbedder& embedder, bool written_again) {
  embedder.batches.clear();
  const PipelineResult again = async::run(pipeline.execute(request));
  ASSERT_TRUE(again.success) << again.error.value_or("");
  EXPECT_EQ(result_of(again).chunks_created, 3);
  EXPECT_EQ(embedder.batches, written_again ? std::vector<Texts>{{"beta"}} : std::vector<Texts>{});
}

// Three one-chunk documents of source "s1": chunks "s1:a:0", "s1:b:1" ("beta") and "s1:c:2".
KnowledgeIngestRequest three_documents() {
  return small_request({doc("a", "alpha"), doc("b", "beta"), doc("c", "gamma")});
}

TEST(IngestPipelineTest, AnIncrementalRunWritesAgainWhatTheStoreNoLongerHoldsAsIngested) {
  // What was done to chunk "s1:b:1" in the content store after the first run (the remembered
  // hashes untouched), and whether the second run, with the same documents, writes it again.
  using Change = std::function<StoredValue(const KnowledgeChunk&)>;
  auto changed = [](std::function<void(KnowledgeChunk&)> edit) -> Change {
    return [edit](const KnowledgeChunk& held) {
      KnowledgeChunk chunk = held;
      edit(chunk);
      return StoredValue(std::make_shared<const KnowledgeChunk>(std::move(chunk)));
    };
  };
  struct Case {
    const char* name;
    Change change;  // null: the chunk is removed
    bool written_again;
  };
  const Case cases[] = {
      {"its text rewritten, as an update does",
       changed([](KnowledgeChunk& chunk) { chunk.content = "otters"; }), true},
      {"flagged deleted",
       changed([](KnowledgeChunk& chunk) { chunk.metadata["is_deleted"] = true; }), true},
      {"flagged a parent", changed([](KnowledgeChunk& chunk) { chunk.metadata["is_parent"] = 1; }),
       true},
      {"removed", nullptr, true},
      // Two sources' ids can meet: source "a" with document "b:c" and source "a:b" with "c".
      {"its key taken by another source, with the same text",
       changed([](KnowledgeChunk& chunk) { chunk.source_id = "s2"; }), true},
      {"its metadata and title changed, not its text", changed([](KnowledgeChunk& chunk) {
         chunk.metadata["lang"] = "en";
         chunk.source_title = "Other";
       }),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stores stores;
    auto embedder = std::make_shared<test_support::ScriptedEmbedder>();
    IngestPipeline pipeline = incremental_pipeline(stores, embedder);
    const KnowledgeIngestRequest request = three_documents();
    ASSERT_TRUE(async::run(pipeline.execute(request)).success);
    const auto first = std::get<std::shared_ptr<const KnowledgeChunk>>(
        *async::run(stores.content->get("s1:b:1", std::nullopt)));
    if (c.change) {
      async::run(stores.content->store("s1:b:1", c.change(*first), std::nullopt, std::nullopt));
    } else {
      async::run(stores.content->delete_("s1:b:1", std::nullopt));
    }
    rerun_and_expect(pipeline, request, *embedder, c.written_again);
    const auto held = async::run(stores.content->get("s1:b:1", std::nullopt));
    const auto* record = std::get_if<std::shared_ptr<const KnowledgeChunk>>(&*held);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ((*record)->content, "beta");
    EXPECT_EQ((*record)->source_id, "s1");
    EXPECT_EQ((*record)->source_title, c.written_again ? "Guide" : "Other");
    EXPECT_EQ(stores.content->bm25_index().df("beta"), 1);
    EXPECT_TRUE(async::run(stores.vectors->get("s1:b:1", std::nullopt)).has_value());
  }
}

TEST(IngestPipelineTest, AnIncrementalRunReadsTheMapsAHostStoreKeepsItsChunksAs) {
  // What was done to the map of chunk "s1:b:1" after the first run (the remembered hashes
  // untouched), and whether the second run, with the same documents, writes it again.
  using Change = std::function<void(Value&)>;
  struct Case {
    const char* name;
    Change change;
    bool written_again;
  };
  const Case cases[] = {
      {"left as the ingest wrote it", [](Value&) {}, false},
      {"its metadata changed, not its text", [](Value& chunk) { chunk["metadata"]["lang"] = "en"; },
       false},
      {"its text rewritten, as an update does", [](Value& chunk) { chunk["content"] = "otters"; },
       true},
      {"its text gone", [](Value& chunk) { chunk.erase("content"); }, true},
      {"flagged deleted", [](Value& chunk) { chunk["metadata"]["is_deleted"] = true; }, true},
      {"flagged a parent", [](Value& chunk) { chunk["metadata"]["is_parent"] = 1; }, true},
      {"its key taken by another source, with the same text",
       [](Value& chunk) { chunk["source_id"] = "s2"; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stores stores({"metadata", "vector", "binary"});
    auto content = std::make_shared<test::HostContent>(test::HostContent::Keeps::MAPS);
    stores.registry->register_("content", content);
    auto embedder = std::make_shared<test_support::ScriptedEmbedder>();
    IngestPipeline pipeline = incremental_pipeline(stores, embedder);
    const KnowledgeIngestRequest request = three_documents();
    ASSERT_TRUE(async::run(pipeline.execute(request)).success);
    Value changed = content->held_map("s1:b:1");
    changed["host_note"] = "kept";  // gone once the chunk is written again
    c.change(changed);
    content->put("s1:b:1", changed);
    rerun_and_expect(pipeline, request, *embedder, c.written_again);
    const Value held = content->held_map("s1:b:1");
    EXPECT_EQ(held.at("content"), "beta");
    EXPECT_EQ(held.at("source_id"), "s1");
    EXPECT_EQ(held.contains("host_note"), !c.written_again);
    EXPECT_TRUE(async::run(stores.vectors->get("s1:b:1", std::nullopt)).has_value());
  }
}

// The vector store may lose what the content store keeps (a new in-memory vector store beside a
// durable content store after a restart): an unchanged chunk whose vector is gone is embedded and
// written again, whichever form the content store keeps it in.
TEST(IngestPipelineTest, AnIncrementalRunWritesAgainTheChunksWhoseVectorsAreGone) {
  for (const auto keeps : {test::HostContent::Keeps::AS_GIVEN, test::HostContent::Keeps::MAPS}) {
    SCOPED_TRACE(keeps == test::HostContent::Keeps::MAPS ? "maps" : "records");
    Stores stores({"metadata", "vector", "binary"});
    stores.registry->register_("content", std::make_shared<test::HostContent>(keeps));
    auto embedder = std::make_shared<test_support::ScriptedEmbedder>();
    IngestPipeline pipeline = incremental_pipeline(stores, embedder);
    const KnowledgeIngestRequest request = three_documents();
    ASSERT_TRUE(async::run(pipeline.execute(request)).success);
    ASSERT_TRUE(async::run(stores.vectors->delete_("s1:b:1", std::nullopt)));
    rerun_and_expect(pipeline, request, *embedder, true);
    EXPECT_TRUE(async::run(stores.vectors->get("s1:b:1", std::nullopt)).has_value());
    rerun_and_expect(pipeline, request, *embedder, false);
  }
}

// A host's vector store that keeps the vectors for search alone: its `get` answers nothing, the
// chunks of its hits being read from the content store.
class SearchOnlyVectors : public VectorStore {
 public:
  async::Task<void> store(std::string key, StoredValue value, std::optional<StoredValue> metadata,
                          std::optional<std::string> tenant) override {
    co_await inner_.store(std::move(key), std::move(value), std::move(metadata), std::move(tenant));
  }
  async::Task<void> store_vector(std::string key, Embedding embedding, StoredValue held,
                                 std::optional<std::string> tenant) override {
    co_await inner_.store_vector(std::move(key), std::move(embedding), std::move(held),
                                 std::move(tenant));
  }
  async::Task<std::optional<StoredValue>> get(std::string, std::optional<std::string>) override {
    co_return std::nullopt;
  }
  async::Task<bool> delete_(std::string key, std::optional<std::string> tenant) override {
    co_return co_await inner_.delete_(std::move(key), std::move(tenant));
  }
  async::Task<std::vector<StoredValue>> all(std::optional<std::string>) override { co_return {}; }
  async::Task<std::vector<ScoredKey>> search(std::vector<double> embedding, std::int64_t top_k,
                                             std::optional<Value> filters,
                                             std::optional<std::string> tenant) override {
    co_return co_await inner_.search(std::move(embedding), top_k, std::move(filters),
                                     std::move(tenant));
  }
  bool accepts_tenant(StoreOp) const override { return true; }

 private:
  InMemoryVectorStore inner_;
};

// The library's own store, served through a tenant gate.
class UnscopedVectors : public InMemoryVectorStore {
 public:
  bool accepts_tenant(StoreOp) const override { return false; }
};

// Only a vector store whose `get` finds every vector it keeps is asked whether it still holds an
// unchanged chunk's: one that keeps vectors for search alone would have every chunk embedded again
// at every run.
TEST(IngestPipelineTest, AnUnchangedChunkIsAskedOfAVectorStoreOnlyWhenItsGetFindsEveryVector) {
  struct Case {
    const char* name;
    std::shared_ptr<StorageProvider> vectors;
    bool vector_lost;  // "s1:b:1" deleted from the store after the first run
    bool written_again;
  };
  const Case cases[] = {
      {"a store for search alone", std::make_shared<SearchOnlyVectors>(), false, false},
      {"the library's store behind a tenant gate, a vector lost",
       std::make_shared<UnscopedVectors>(), true, true},
      {"a plain store in the vector slot, which answers only by its get, a vector lost",
       std::make_shared<InMemoryMetadataStore>(), true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stores stores({"metadata", "content", "binary"});
    stores.registry->register_("vector", c.vectors);
    auto embedder = std::make_shared<test_support::ScriptedEmbedder>();
    IngestPipeline pipeline = incremental_pipeline(stores, embedder);
    const KnowledgeIngestRequest request = three_documents();
    ASSERT_TRUE(async::run(pipeline.execute(request)).success);
    if (c.vector_lost) ASSERT_TRUE(async::run(c.vectors->delete_("s1:b:1", std::nullopt)));
    rerun_and_expect(pipeline, request, *embedder, c.written_again);
    rerun_and_expect(pipeline, request, *embedder, false);
  }
}

TEST(IngestPipelineTest, AFailedGraphExtractionIsAWarning) {
  Stores stores;
  auto provider = std::make_shared<test_support::ScriptedProvider>();
  provider->replies = {std::string(R"({"entities": [{"name": "Ann"}]})")};
  IngestPipeline pipeline({.storage = stores.registry,
                           .enrichment = std::make_shared<BasicEnrichmentProvider>(),
                           .graph_store = std::make_shared<RefusingGraphStore>(),
                           .graph_extractor = std::make_shared<GraphExtractor>(provider)});
  logging::LogCapture capture;
  const PipelineResult answer = async::run(pipeline.execute(small_request({doc("a", "Ann")})));
  EXPECT_TRUE(answer.success);
  EXPECT_EQ(provider->prompts.size(), 1u);
  EXPECT_EQ(stores.source("s1")->state, "ready");
  const auto records = test_support::records_from(capture, INGEST_LOGGER);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, "EXTRACT_GRAPH step failed; ingest continues");
  EXPECT_EQ(records[0].level, logging::Level::WARNING);
}

TEST(IngestPipelineTest, ConstructionNeedsStorageAndEnrichment) {
  EXPECT_THROW(IngestPipeline({.enrichment = std::make_shared<BasicEnrichmentProvider>()}),
               TypeError);
  EXPECT_THROW(IngestPipeline({.storage = std::make_shared<StorageRegistry>()}), TypeError);
  IngestPipeline pipeline({.storage = std::make_shared<StorageRegistry>(),
                           .enrichment = std::make_shared<BasicEnrichmentProvider>()});
  EXPECT_THROW(async::run(pipeline.execute(std::any(5))), TypeError);
}

}  // namespace
}  // namespace korvel::runtime::knowledge::pipeline
