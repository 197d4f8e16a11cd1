#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <cctype>
#include <exception>
#include <filesystem>
#include <functional>
#include <utility>

#include "korvel/async/async.hpp"
#include "korvel/embedding/tfidf.hpp"
#include "korvel/foundation/cache/memory.hpp"
#include "korvel/infrastructure/web/ssrf.hpp"
#include "korvel/logging/capture.hpp"
#include "korvel/runtime/knowledge.hpp"
#include "korvel/runtime/knowledge/graph_store_sqlite.hpp"
#include "korvel/runtime/knowledge/loaders/web.hpp"
#include "peers/http_peer.hpp"
#include "runtime/knowledge/in_memory_storage.hpp"
#include "runtime/knowledge/loader_support.hpp"
#include "runtime/knowledge/temp_dir.hpp"
#include "support/log_records.hpp"
#include "support/scripted_embedder.hpp"
#include "support/scripted_provider.hpp"

namespace korvel::runtime::knowledge {
namespace {

using Texts = std::vector<std::string>;

using test::in_memory_storage;

Value doc(const std::string& id, const std::string& content) {
  return Value{{"id", id}, {"content", content}};
}

KnowledgeIngestRequest ingest_request(std::string source_id, std::vector<Value> documents,
                                      std::optional<std::string> tenant = std::nullopt) {
  return {.documents = std::move(documents), .source_id = std::move(source_id), .tenant = tenant};
}

Texts ids_of(const std::vector<KnowledgeChunk>& chunks) {
  Texts ids;
  for (const auto& chunk : chunks) ids.push_back(chunk.id);
  std::sort(ids.begin(), ids.end());
  return ids;
}

// The message of what `body` raises, with the class of its nested cause when it has one.
template <class Body>
std::pair<std::string, std::string> failure_of(Body body) {
  try {
    body();
  } catch (const RuntimeError& error) {
    std::string cause;
    try {
      std::rethrow_if_nested(error);
    } catch (const host::Exception& nested) {
      cause = std::string(nested.class_name());
    }
    return {error.what(), cause};
  }
  return {"nothing raised", ""};
}

// The text values of `operations` (the operation names stay clear of the resolver's DELETE macro).
Texts operation_names(const std::vector<KnowledgeOperation>& operations) {
  Texts names;
  for (KnowledgeOperation operation : operations) names.push_back(host::to_string(operation));
  return names;
}

// A pipeline that answers one fixed result and keeps every request it was given.
class AnsweringPipeline : public KnowledgePipeline {
 public:
  explicit AnsweringPipeline(PipelineResult answer) : answer_(std::move(answer)) {}
  std::vector<std::any> requests;

  async::Task<PipelineResult> execute(std::any request) override {
    requests.push_back(std::move(request));
    co_return answer_;
  }

 private:
  PipelineResult answer_;
};

// Embeds by topic: tea and coffee point apart, anything else lies between.
std::shared_ptr<test_support::ScriptedEmbedder> topic_embedder() {
  auto embedder = std::make_shared<test_support::ScriptedEmbedder>();
  embedder->vector_for = [](const std::string& text) -> std::vector<double> {
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    if (lower.find("tea") != std::string::npos) return {1.0, 0.1};
    if (lower.find("coffee") != std::string::npos) return {0.1, 1.0};
    return {0.7, 0.7};
  };
  return embedder;
}

TEST(KnowledgeRuntimeTest, ConstructionRegistersTheDefaultsOnceAndHoldsWhatItIsGiven) {
  auto strategies = std::make_shared<RetrievalStrategyRegistry>();
  auto rerankers = std::make_shared<RerankerRegistry>();
  auto pipelines = std::make_shared<KnowledgePipelineRegistry>();
  auto planner = std::make_shared<planning::RuleKnowledgePlanner>();
  const logging::LogCapture capture;
  KnowledgeRuntime runtime({.strategy_registry = strategies,
                            .reranker_registry = rerankers,
                            .pipeline_registry = pipelines,
                            .query_planner = planner});
  auto names = [](const auto& registry) {
    Texts out;
    for (const auto& item : registry.all()) out.push_back(item->name());
    return out;
  };
  EXPECT_EQ(names(*strategies), (Texts{"semantic", "keyword", "hybrid"}));
  EXPECT_EQ(names(*rerankers), (Texts{"rrf"}));
  EXPECT_EQ(operation_names(pipelines->list()),
            (Texts{"ingest", "update", "delete", "reindex", "search"}));
  EXPECT_EQ(runtime.query_planner(), planner);
  EXPECT_NE(runtime.retrieval_planner(), nullptr);
  EXPECT_NE(runtime.observability(), nullptr);
  EXPECT_EQ(runtime.retrieval_strategy(), nullptr);
  EXPECT_EQ(runtime.post_processor(), nullptr);
  EXPECT_EQ(runtime.source_executor(), nullptr);
  EXPECT_EQ(runtime.cache_integration(), nullptr);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(runtime.retrieval_policy()));
  EXPECT_THROW(runtime.content_store(), KeyError);  // an empty storage registry
  EXPECT_TRUE(test_support::messages_from(capture, RUNTIME_LOGGER).empty());

  // A second runtime over the same registries registers nothing and replaces no pipeline.
  auto search = pipelines->get(KnowledgeOperation::SEARCH);
  auto first_hybrid = strategies->get("hybrid");
  KnowledgeRuntime second({.strategy_registry = strategies,
                           .reranker_registry = rerankers,
                           .pipeline_registry = pipelines,
                           .enable_cross_encoder = true});
  EXPECT_EQ(pipelines->get(KnowledgeOperation::SEARCH), search);
  EXPECT_EQ(strategies->get("hybrid"), first_hybrid);
  EXPECT_EQ(names(*rerankers), (Texts{"rrf", "cross_encoder"}));
}

TEST(KnowledgeRuntimeTest, OptionalStrategiesWrapTheHybridRetrieverThatIsThere) {
  auto storage = in_memory_storage();
  auto strategies = std::make_shared<RetrievalStrategyRegistry>();
  auto own_hybrid = std::make_shared<HybridRetriever>(storage);
  strategies->register_(own_hybrid);
  auto model = std::make_shared<test_support::ScriptedProvider>();
  struct Case {
    const char* name;
    std::optional<std::int64_t> child_chunk_size;
    std::size_t warnings;
  };
  for (const Case& c : {Case{"no child size", std::nullopt, 1}, Case{"size 0", 0, 0}}) {
    SCOPED_TRACE(c.name);
    auto registry = std::make_shared<RetrievalStrategyRegistry>();
    registry->register_(own_hybrid);
    const logging::LogCapture capture;
    KnowledgeRuntime runtime({.strategy_registry = registry,
                              .storage_registry = storage,
                              .multi_query_provider = model,
                              .child_chunk_size = c.child_chunk_size,
                              .enable_parent_document = true,
                              .graph_provider = model,
                              .graph_store = std::make_shared<InMemoryGraphStore>()});
    Texts names;
    for (const auto& item : registry->all()) names.push_back(item->name());
    EXPECT_EQ(names,
              (Texts{"hybrid", "semantic", "keyword", "multi_query", "parent_document", "graph"}));
    EXPECT_EQ(registry->get("hybrid"), own_hybrid);
    const Texts warnings = test_support::messages_from(capture, RUNTIME_LOGGER);
    ASSERT_EQ(warnings.size(), c.warnings);
    if (!warnings.empty()) {
      EXPECT_EQ(warnings[0],
                "enable_parent_document=True but child_chunk_size is unset: ingest will not stamp "
                "parent_id, so parent_document retrieval silently falls back to returning child "
                "chunks themselves. Set child_chunk_size to enable parent expansion.");
    }
  }
  // Without a content store the parent and graph strategies cannot look chunks up.
  for (bool graph : {false, true}) {
    SCOPED_TRACE(graph);
    KnowledgeRuntimeOptions options{.child_chunk_size = 50};
    if (graph) {
      options.graph_provider = model;
      options.graph_store = std::make_shared<InMemoryGraphStore>();
    } else {
      options.enable_parent_document = true;
    }
    try {
      KnowledgeRuntime refused(std::move(options));
      ADD_FAILURE() << "built";
    } catch (const KeyError& error) {
      EXPECT_EQ(std::string(error.what()), "No storage provider registered for concern 'content'");
    }
  }
  // One graph half alone registers nothing and fails nothing.
  KnowledgeRuntime half({.strategy_registry = strategies,
                         .storage_registry = in_memory_storage(),
                         .graph_store = std::make_shared<InMemoryGraphStore>()});
  EXPECT_EQ(strategies->get("graph"), nullptr);
}

TEST(KnowledgeRuntimeTest, FacadeCallsReachTheirPipelinesAndFailuresAreRuntimeErrors) {
  auto sources = std::make_shared<KnowledgeRegistry>();
  sources->register_(KnowledgeSource{.id = "s"});
  auto pipelines = std::make_shared<KnowledgePipelineRegistry>();
  auto failing = std::make_shared<AnsweringPipeline>(PipelineResult::fail("E"));
  pipelines->register_(KnowledgeOperation::SEARCH, failing);
  KnowledgeRuntime runtime({.knowledge_registry = sources,
                            .storage_registry = in_memory_storage(),
                            .pipeline_registry = pipelines});
  EXPECT_EQ(pipelines->list(), std::vector<KnowledgeOperation>{KnowledgeOperation::SEARCH});

  using Call = std::function<void()>;
  const std::vector<std::pair<Call, std::string>> missing = {
      {[&] { async::run(runtime.ingest(ingest_request("s", {doc("d", "x")}))); }, "Ingest"},
      {[&] { async::run(runtime.update({.chunk_id = "c"})); }, "Update"},
      {[&] { async::run(runtime.delete_({.chunk_ids = std::vector<std::string>{"c"}})); },
       "Delete"},
      {[&] { async::run(runtime.reindex({.source_id = "s"})); }, "Reindex"},
      {[&] { async::run(runtime.delete_source("s")); }, "Delete"},
  };
  for (const auto& [call, operation] : missing) {
    SCOPED_TRACE(operation);
    EXPECT_EQ(failure_of(call).first, operation + " pipeline not registered");
  }
  EXPECT_TRUE(runtime.get_source("s"));  // a failed source delete keeps the source
  EXPECT_FALSE(async::run(runtime.delete_source("unknown")));  // runs no pipeline

  const std::vector<std::pair<Call, std::string>> failed = {
      {[&] { async::run(runtime.retrieve({.query = "tea"})); }, "Search failed: E"},
      {[&] { async::run(runtime.search("tea")); }, "Search failed: E"},
      {[&] { async::run(runtime.rag_chunks("tea")); }, "Search failed: E"},
      {[&] { async::run(runtime.update({.chunk_id = "c"})); }, "Update failed: E"},
      {[&] { async::run(runtime.delete_source("s")); }, "Delete failed: E"},
      {[&] { async::run(runtime.reindex({.source_id = "s"})); }, "Reindex failed: E"},
  };
  for (const char* operation : {"update", "delete", "reindex"}) {
    pipelines->register_(host::parse<KnowledgeOperation>(operation), failing);
  }
  for (const auto& [call, message] : failed) {
    SCOPED_TRACE(message);
    EXPECT_EQ(failure_of(call).first, message);
  }
  EXPECT_TRUE(runtime.get_source("s"));
  ASSERT_EQ(failing->requests.size(), 6u);
  EXPECT_EQ(std::any_cast<const KnowledgeDeleteRequest&>(failing->requests[4]),
            (KnowledgeDeleteRequest{.source_id = "s"}));  // the whole source, nothing else
  failing->requests.resize(3);
  const auto& from_search = std::any_cast<const KnowledgeSearchRequest&>(failing->requests[1]);
  EXPECT_EQ(from_search, (KnowledgeSearchRequest{.query = "tea"}));  // every default
  const auto& from_rag = std::any_cast<const KnowledgeSearchRequest&>(failing->requests[2]);
  EXPECT_EQ(from_rag, (KnowledgeSearchRequest{.query = "tea", .max_chunks = 5}));

  failing->requests.clear();
  const std::vector<std::pair<std::optional<std::string>, std::string>> strategies = {
      {std::nullopt, "hybrid"}, {"", "hybrid"}, {"keyword", "keyword"}};
  for (const auto& [given, sent] : strategies) {
    SCOPED_TRACE(sent);
    failure_of([&] {
      async::run(runtime.search(
          "tea", {.strategy = given, .max_results = 3, .tenant = "acme", .budget = 0}));
    });
    const auto& request = std::any_cast<const KnowledgeSearchRequest&>(failing->requests.back());
    EXPECT_EQ(
        request,
        (KnowledgeSearchRequest{
            .query = "tea", .strategy = sent, .budget = 0, .max_chunks = 3, .tenant = "acme"}));
  }

  // The default pipelines report their own refusals the same way.
  KnowledgeRuntime plain({.storage_registry = in_memory_storage()});
  EXPECT_EQ(failure_of([&] { async::run(plain.search("  ")); }).first,
            "Search failed: Query must be non-empty");
  EXPECT_EQ(failure_of([&] { async::run(plain.ingest(ingest_request("s", {}))); }).first,
            "Ingest failed: Documents list must not be empty");
  EXPECT_TRUE(plain.list_sources().empty());
}

// One pass of ingest, search, RAG chunks and statistics with `embedder`, in two tenants.
void run_end_to_end(std::shared_ptr<embedding::EmbeddingProvider> embedder) {
  auto storage = in_memory_storage();
  KnowledgeRuntime runtime({.storage_registry = storage, .embedder = embedder});
  const KnowledgeIngestRequest drinks =
      ingest_request("drinks", {doc("d1", "Green tea is brewed from leaves."),
                                doc("d2", "Black coffee is brewed from roasted beans."),
                                doc("d3", "Tea ceremonies are centuries old.")});
  const KnowledgeIngestResult ingested = async::run(runtime.ingest(drinks));
  EXPECT_EQ(ingested.source_id, "drinks");
  EXPECT_EQ(ingested.chunks_created, 3);
  EXPECT_EQ(ingested.status, "success");
  async::run(runtime.ingest(
      ingest_request("acme-notes", {doc("n1", "Tea for the acme office.")}, "acme")));

  const std::vector<KnowledgeChunk> found = async::run(runtime.search("tea"));
  EXPECT_EQ(ids_of(found), (Texts{"drinks:d1:0", "drinks:d3:2"}));

  const std::vector<RagChunk> rag = async::run(runtime.rag_chunks("tea"));
  const std::vector<KnowledgeChunk> five = async::run(runtime.search("tea", {.max_results = 5}));
  ASSERT_EQ(rag.size(), five.size());
  EXPECT_LE(rag.size(), 5u);
  for (std::size_t i = 0; i < rag.size(); ++i) {
    EXPECT_EQ(rag[i], (RagChunk{.text = five[i].content,
                                .score = five[i].score,
                                .chunk_id = five[i].id,
                                .document_id = five[i].source_id,
                                .metadata = five[i].metadata}));
  }

  // Tenants apart: each sees its own source and chunks only.
  const auto acme = async::run(runtime.search("tea", {.tenant = "acme"}));
  EXPECT_EQ(ids_of(acme), (Texts{"acme-notes:n1:0"}));
  ASSERT_EQ(runtime.list_sources().size(), 1u);
  EXPECT_EQ(runtime.list_sources()[0].state, "ready");
  EXPECT_EQ(runtime.get_source("acme-notes"), std::nullopt);
  EXPECT_EQ(runtime.get_source("acme-notes", "acme")->chunk_count, 1);
  EXPECT_EQ(
      async::run(runtime.stats()),
      (KnowledgeStats{
          .total_sources = 1, .total_chunks = 3, .total_documents = 3, .providers = {"ingest"}}));
  EXPECT_EQ(async::run(runtime.stats("acme")).total_chunks, 1);
  EXPECT_EQ(async::run(runtime.stats("nobody")), KnowledgeStats{});
  EXPECT_THROW(runtime.list_sources("__default__"), ValueError);

  // Update, with its version check.
  const KnowledgeUpdateResult updated = async::run(
      runtime.update({.chunk_id = "drinks:d2:1", .content = "Black coffee or a rolled tea."}));
  EXPECT_EQ(updated.chunk_id, "drinks:d2:1");
  EXPECT_EQ(updated.version, 2);
  EXPECT_EQ(ids_of(async::run(runtime.search("rolled", {.strategy = "keyword"}))),
            (Texts{"drinks:d2:1"}));
  EXPECT_EQ(failure_of([&] {
              async::run(runtime.update({.chunk_id = "drinks:d2:1", .content = "again"}));
            }).first,
            "Update failed: Version mismatch: expected 1, got 2");
  EXPECT_EQ(
      failure_of([&] { async::run(runtime.update({.chunk_id = "nope", .content = "x"})); }).first,
      "Update failed: Chunk 'nope' not found");

  // Delete by key: the chunk leaves every search, a second delete counts nothing.
  const KnowledgeDeleteRequest delete_d3{.chunk_ids = std::vector<std::string>{"drinks:d3:2"}};
  EXPECT_EQ(async::run(runtime.delete_(delete_d3)).deleted_count, 1);
  EXPECT_EQ(async::run(runtime.delete_(delete_d3)).deleted_count, 0);
  EXPECT_EQ(ids_of(async::run(runtime.search("tea"))), (Texts{"drinks:d1:0", "drinks:d2:1"}));
  EXPECT_EQ(runtime.list_sources().size(), 1u);  // a delete leaves the source registered

  // Re-index of the live chunks, then the whole source away.
  EXPECT_EQ(async::run(runtime.reindex({.source_id = "drinks", .re_embed = true})).chunks_reindexed,
            2);
  EXPECT_TRUE(async::run(runtime.delete_source("drinks")));
  EXPECT_FALSE(async::run(runtime.delete_source("drinks")));
  EXPECT_TRUE(runtime.list_sources().empty());
  EXPECT_EQ(async::run(runtime.stats()).total_sources, 0);
  EXPECT_TRUE(async::run(runtime.search("tea")).empty());
  auto record = async::run(storage->get("metadata")->get("drinks", std::nullopt));
  EXPECT_EQ(std::get<std::shared_ptr<const KnowledgeSource>>(*record)->state, "deleted");
  // A deleted source stays deleted: re-indexing it is refused.
  EXPECT_TRUE(failure_of([&] {
                async::run(runtime.reindex({.source_id = "drinks"}));
              }).first.starts_with("Reindex failed: "));
  EXPECT_EQ(ids_of(async::run(runtime.search("tea", {.tenant = "acme"}))),
            (Texts{"acme-notes:n1:0"}));
}

TEST(KnowledgeRuntimeTest, EndToEndWithAScriptedEmbedder) { run_end_to_end(topic_embedder()); }

TEST(KnowledgeRuntimeTest, EndToEndWithTfidfEmbeddings) {
  run_end_to_end(std::make_shared<embedding::TFIDFEmbedding>(64));
}

// An embedder that tells when an `embed` has begun and answers only once the test opens it.
class GatedEmbedder : public test_support::ScriptedEmbedder {
 public:
  async::Task<std::vector<double>> embed(std::string text) override {
    entered.set();
    co_await opened.wait();
    co_return co_await ScriptedEmbedder::embed(std::move(text));
  }
  async::Event entered;
  async::Event opened;
};

// An update of "c1" parked in its embedder (chunk read, nothing written), a delete of "c1"
// started meanwhile, then the update let go.
async::Task<std::pair<KnowledgeUpdateResult, KnowledgeDeleteResult>> delete_during_update(
    KnowledgeRuntime& runtime, GatedEmbedder& embedder) {
  auto updating = async::spawn(runtime.update({.chunk_id = "c1", .content = "new text"}));
  co_await embedder.entered.wait();
  auto deleting = async::spawn(runtime.delete_({.chunk_ids = Texts{"c1"}}));
  for (int turn = 0; turn < 10 && !deleting.done(); ++turn) co_await async::yield_now();
  embedder.opened.set();
  KnowledgeUpdateResult updated = co_await updating;
  KnowledgeDeleteResult deleted = co_await deleting;
  co_return std::pair{std::move(updated), std::move(deleted)};
}

TEST(KnowledgeRuntimeTest, ADeleteDuringAnUpdateOfTheSameChunkStaysDeleted) {
  auto storage = in_memory_storage();
  async::run(storage->get("content")->store("c1", Value{{"id", "c1"}, {"content", "old text"}},
                                            std::nullopt, std::nullopt));
  auto embedder = std::make_shared<GatedEmbedder>();
  KnowledgeRuntime runtime({.storage_registry = storage, .embedder = embedder});
  const auto [updated, deleted] = async::run(delete_during_update(runtime, *embedder));
  EXPECT_EQ(updated.version, 2);
  EXPECT_EQ(deleted.deleted_count, 1);
  const auto stored = async::run(storage->get("content")->get("c1", std::nullopt));
  ASSERT_TRUE(stored.has_value());
  const Value& chunk = std::get<Value>(*stored);
  EXPECT_EQ(chunk["content"], "new text");
  EXPECT_EQ(chunk["metadata"], (Value{{"is_deleted", true}})) << "the update undid the delete";
  EXPECT_FALSE(async::run(storage->get("vector")->get("c1", std::nullopt)).has_value());
}

// An embedder whose `batch`, once `gated`, tells it has begun and answers only once opened.
class GatedBatchEmbedder : public test_support::ScriptedEmbedder {
 public:
  async::Task<std::vector<std::vector<double>>> batch(std::vector<std::string> texts) override {
    if (gated) {
      entered.set();
      co_await opened.wait();
    }
    co_return co_await ScriptedEmbedder::batch(std::move(texts));
  }
  bool gated = false;
  async::Event entered;
  async::Event opened;
};

TEST(KnowledgeRuntimeTest, AReindexLeavesChunksDeletedOrUpdatedDuringItsEmbedding) {
  auto storage = in_memory_storage();
  auto embedder = std::make_shared<GatedBatchEmbedder>();
  KnowledgeRuntime runtime({.storage_registry = storage, .embedder = embedder});
  async::run(
      runtime.ingest(ingest_request("drinks", {doc("d1", "Green tea."), doc("d2", "Coffee.")})));
  auto race = [&]() -> async::Task<KnowledgeReindexResult> {
    embedder->gated = true;
    auto reindexing = async::spawn(runtime.reindex({.source_id = "drinks", .re_embed = true}));
    co_await embedder->entered.wait();
    co_await runtime.delete_({.chunk_ids = Texts{"drinks:d1:0"}});
    co_await runtime.update({.chunk_id = "drinks:d2:1", .content = "new text"});
    embedder->opened.set();
    co_return co_await reindexing;
  };
  EXPECT_EQ(async::run(race()).chunks_reindexed, 0);  // both changed: neither re-indexed
  auto stored = [&](const std::string& key) {
    const auto held = async::run(storage->get("content")->get(key, std::nullopt));
    return *std::get<std::shared_ptr<const KnowledgeChunk>>(held.value());
  };
  EXPECT_EQ(stored("drinks:d1:0").metadata["is_deleted"], true) << "the re-index undid the delete";
  EXPECT_EQ(stored("drinks:d2:1").content, "new text") << "the re-index undid the update";
}

// A point a call passes freely unless armed; armed, the next call tells it has arrived and goes
// on only once the test opens it.
struct Gate {
  bool armed = false;
  async::Event entered;
  async::Event opened;

  async::Task<void> pass() {
    if (!std::exchange(armed, false)) co_return;
    entered.set();
    co_await opened.wait();
  }
};

// Where a delete of a chunk can be parked: writing its flag, reading its source's remembered
// hashes, or removing the chunk's vector (after the flag, before the hashes are read); and a
// re-index, once it has read a chunk back (`read_gate`).
class GatedContentStore : public InMemoryContentStore {
 public:
  Gate gate;
  Gate read_gate;

  async::Task<void> store(std::string key, StoredValue value, std::optional<StoredValue> metadata,
                          std::optional<std::string> tenant) override {
    co_await InMemoryContentStore::store(std::move(key), std::move(value), std::move(metadata),
                                         std::move(tenant));
    co_await gate.pass();
  }
  async::Task<std::optional<StoredValue>> get(std::string key,
                                              std::optional<std::string> tenant) override {
    std::optional<StoredValue> held =
        co_await InMemoryContentStore::get(std::move(key), std::move(tenant));
    co_await read_gate.pass();
    co_return held;
  }
};
class GatedRecordManager : public InMemoryRecordManager {
 public:
  Gate gate;

 protected:
  async::Task<RecordMap> do_list_keys(std::string namespace_) override {
    RecordMap map = co_await InMemoryRecordManager::do_list_keys(std::move(namespace_));
    co_await gate.pass();
    co_return map;
  }
};
class GatedVectorStore : public InMemoryVectorStore {
 public:
  Gate gate;

  async::Task<bool> delete_(std::string key, std::optional<std::string> tenant) override {
    co_await gate.pass();
    co_return co_await InMemoryVectorStore::delete_(std::move(key), std::move(tenant));
  }
};

// A delete of `key` parked at `gate`, an incremental ingest of `documents` started meanwhile,
// then the delete let go.
async::Task<void> ingest_during_delete(KnowledgeRuntime& runtime, Gate& gate, std::string key,
                                       KnowledgeIngestRequest documents) {
  gate.armed = true;
  auto deleting = async::spawn(runtime.delete_({.chunk_ids = Texts{std::move(key)}}));
  co_await gate.entered.wait();
  auto ingesting = async::spawn(runtime.ingest(std::move(documents)));
  for (int turn = 0; turn < 10 && !ingesting.done(); ++turn) co_await async::yield_now();
  gate.opened.set();
  EXPECT_EQ((co_await deleting).deleted_count, 1);
  EXPECT_EQ((co_await ingesting).status, "success");
}

// The keys of the chunks the content store holds without the deletion flag, sorted.
Texts live_chunks(StorageProvider& content) {
  Texts keys;
  for (const auto& [key, value] : async::run(content.items(std::nullopt))) {
    const auto* chunk = std::get_if<std::shared_ptr<const KnowledgeChunk>>(&value);
    if (!chunk) continue;
    const Value& metadata = (*chunk)->metadata;
    if (!metadata.is_object() || !metadata.value("is_deleted", false)) keys.push_back(key);
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

TEST(KnowledgeRuntimeTest, ADeleteBesideAnIncrementalIngestLeavesTheHashesMatchingTheChunks) {
  // Whatever the order, every live chunk keeps its vector, and the hashes remember every live
  // chunk of the source, so the last ingest, which drops all but one document, removes every
  // other chunk.
  enum class Parked { WRITING_THE_FLAG, READING_THE_HASHES, REMOVING_THE_VECTOR };
  for (const Parked parked :
       {Parked::WRITING_THE_FLAG, Parked::READING_THE_HASHES, Parked::REMOVING_THE_VECTOR}) {
    SCOPED_TRACE(static_cast<int>(parked));
    auto storage = in_memory_storage();
    auto contents = std::make_shared<GatedContentStore>();
    storage->register_("content", contents);
    auto vectors = std::make_shared<GatedVectorStore>();
    storage->register_("vector", vectors);
    auto records = std::make_shared<GatedRecordManager>();
    KnowledgeRuntime runtime(
        {.storage_registry = storage, .embedder = topic_embedder(), .record_manager = records});
    async::run(
        runtime.ingest(ingest_request("drinks", {doc("d1", "Green tea."), doc("d2", "Coffee.")})));
    const KnowledgeIngestRequest again = ingest_request(
        "drinks", {doc("d1", "Green tea."), doc("d2", "Coffee."), doc("d3", "Milk.")});
    Gate& gate = parked == Parked::WRITING_THE_FLAG     ? contents->gate
                 : parked == Parked::READING_THE_HASHES ? records->gate
                                                        : vectors->gate;
    async::run(ingest_during_delete(runtime, gate, "drinks:d1:0", again));
    // A chunk the ingest wrote again is searched by its vector: the delete leaves it.
    for (const std::string& key : live_chunks(*storage->get("content"))) {
      EXPECT_TRUE(async::run(vectors->get(key, std::nullopt)).has_value())
          << key << " is live without its vector";
    }
    ASSERT_EQ(async::run(runtime.ingest(ingest_request("drinks", {doc("d2", "Coffee.")}))).status,
              "success");
    EXPECT_EQ(live_chunks(*storage->get("content")), Texts{"drinks:d2:0"})
        << "a chunk the hashes forgot outlived the ingest that dropped it";
  }
}

TEST(KnowledgeRuntimeTest, ADeleteBesideAPlainIngestLeavesEveryLiveChunkItsVector) {
  // No record manager: the ingest writes every chunk again. The delete parked after flagging
  // "drinks:d1:0" or before removing its vector; the re-ingest of d1 comes last either way.
  enum class Parked { WRITING_THE_FLAG, REMOVING_THE_VECTOR };
  for (const Parked parked : {Parked::WRITING_THE_FLAG, Parked::REMOVING_THE_VECTOR}) {
    SCOPED_TRACE(parked == Parked::WRITING_THE_FLAG ? "writing the flag" : "removing the vector");
    auto storage = in_memory_storage();
    auto contents = std::make_shared<GatedContentStore>();
    storage->register_("content", contents);
    auto vectors = std::make_shared<GatedVectorStore>();
    storage->register_("vector", vectors);
    KnowledgeRuntime runtime({.storage_registry = storage, .embedder = topic_embedder()});
    const KnowledgeIngestRequest documents =
        ingest_request("drinks", {doc("d1", "Green tea."), doc("d2", "Coffee.")});
    async::run(runtime.ingest(documents));
    Gate& gate = parked == Parked::WRITING_THE_FLAG ? contents->gate : vectors->gate;
    async::run(ingest_during_delete(runtime, gate, "drinks:d1:0", documents));
    const Texts live = live_chunks(*contents);
    EXPECT_EQ(live, (Texts{"drinks:d1:0", "drinks:d2:1"}));
    for (const std::string& key : live) {
      EXPECT_TRUE(async::run(vectors->get(key, std::nullopt)).has_value())
          << key << " is live without its vector";
    }
  }
}

TEST(KnowledgeRuntimeTest, AReindexBesideAPlainIngestKeepsTheIngestedText) {
  auto storage = in_memory_storage();
  auto contents = std::make_shared<GatedContentStore>();
  storage->register_("content", contents);
  KnowledgeRuntime runtime({.storage_registry = storage, .embedder = topic_embedder()});
  async::run(runtime.ingest(ingest_request("drinks", {doc("d1", "Green tea.")})));
  // The re-index parked once it has read the chunk back under its lock; a plain re-ingest of a
  // changed d1 started meanwhile.
  auto race = [&]() -> async::Task<std::pair<KnowledgeReindexResult, KnowledgeIngestResult>> {
    contents->read_gate.armed = true;
    auto reindexing = async::spawn(runtime.reindex({.source_id = "drinks", .re_embed = true}));
    co_await contents->read_gate.entered.wait();
    auto ingesting =
        async::spawn(runtime.ingest(ingest_request("drinks", {doc("d1", "Black tea.")})));
    for (int turn = 0; turn < 20 && !ingesting.done(); ++turn) co_await async::yield_now();
    contents->read_gate.opened.set();
    KnowledgeReindexResult reindexed = co_await reindexing;
    KnowledgeIngestResult ingested = co_await ingesting;
    co_return std::pair{std::move(reindexed), std::move(ingested)};
  };
  const auto [reindexed, ingested] = async::run(race());
  EXPECT_FALSE(reindexed.error.has_value());
  EXPECT_EQ(ingested.status, "success");
  const auto held = async::run(contents->InMemoryContentStore::get("drinks:d1:0", std::nullopt));
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(std::get<std::shared_ptr<const KnowledgeChunk>>(*held)->content, "Black tea.")
      << "the re-index wrote back the chunk it read before the ingest";
}

// A search parked at `gate` (in its post-processing, or filing its result), a delete of
// "notes:d1:0" started and given turns, then the search let go.
async::Task<void> delete_during_search(KnowledgeRuntime& runtime, Gate& gate) {
  gate.armed = true;
  auto searching = async::spawn(runtime.search("tea"));
  co_await gate.entered.wait();
  auto deleting = async::spawn(runtime.delete_({.chunk_ids = Texts{"notes:d1:0"}}));
  for (int turn = 0; turn < 50 && !deleting.done(); ++turn) co_await async::yield_now();
  gate.opened.set();
  EXPECT_EQ(ids_of(co_await searching), (Texts{"notes:d1:0", "notes:d2:1"}));
  EXPECT_EQ((co_await deleting).deleted_count, 1);
}

class GatedStep : public processing::PostProcessor {
 public:
  Gate gate;
  std::string name() const override { return "gated_step"; }
  async::Task<std::vector<processing::Candidate>> process(
      std::vector<processing::Candidate> candidates, processing::PostProcessingConfig) override {
    co_await gate.pass();
    co_return candidates;
  }
};
class GatedCache : public foundation::cache::MemoryCache {
 public:
  Gate gate;
  async::Task<void> set(std::string key, Value value, std::optional<double> ttl) override {
    co_await gate.pass();
    co_await MemoryCache::set(std::move(key), std::move(value), ttl);
  }
};

TEST(KnowledgeRuntimeTest, ASearchBesideADeleteDoesNotCacheTheDeletedChunk) {
  enum class Parked { POST_PROCESSING, FILING_THE_RESULT };
  for (const Parked parked : {Parked::POST_PROCESSING, Parked::FILING_THE_RESULT}) {
    SCOPED_TRACE(parked == Parked::POST_PROCESSING ? "post-processing" : "filing the result");
    auto step = std::make_shared<GatedStep>();
    auto post = std::make_shared<processing::ResultPostProcessingPipeline>();
    post->add_processor(step);
    auto cache = std::make_shared<GatedCache>();
    KnowledgeRuntime runtime({.storage_registry = in_memory_storage(),
                              .post_processor = post,
                              .cache_provider = cache,
                              .embedder = topic_embedder()});
    async::run(runtime.ingest(
        ingest_request("notes", {doc("d1", "green tea notes"), doc("d2", "black tea notes")})));
    async::run(delete_during_search(runtime,
                                    parked == Parked::POST_PROCESSING ? step->gate : cache->gate));
    EXPECT_EQ(ids_of(async::run(runtime.search("tea"))), Texts{"notes:d2:1"})
        << "the result read before the delete was cached after it";
  }
}

// A metadata store whose write of a source marked "ready", once armed, waits at its gate first.
class GatedMetadataStore : public InMemoryMetadataStore {
 public:
  Gate gate;
  async::Task<void> store(std::string key, StoredValue value, std::optional<StoredValue> metadata,
                          std::optional<std::string> tenant) override {
    const auto* source = std::get_if<std::shared_ptr<const KnowledgeSource>>(&value);
    if (source && *source && (*source)->state == "ready") co_await gate.pass();
    co_await InMemoryMetadataStore::store(std::move(key), std::move(value), std::move(metadata),
                                          std::move(tenant));
  }
};

TEST(KnowledgeRuntimeTest, ASearchBeforeANewSourceIsRegisteredIsNotCachedPastTheIngest) {
  // The ingest of a new source parked before it marks the source ready (its chunks written, the
  // tenant's query results invalidated); a search meanwhile sees only the registered source.
  auto storage = in_memory_storage();
  auto metadata = std::make_shared<GatedMetadataStore>();
  storage->register_("metadata", metadata);
  KnowledgeRuntime runtime({.storage_registry = storage,
                            .cache_provider = std::make_shared<foundation::cache::MemoryCache>(),
                            .embedder = topic_embedder()});
  async::run(runtime.ingest(ingest_request("notes", {doc("d1", "green tea notes")})));
  auto race = [&]() -> async::Task<void> {
    metadata->gate.armed = true;
    auto ingesting =
        async::spawn(runtime.ingest(ingest_request("more", {doc("d2", "black tea notes")})));
    co_await metadata->gate.entered.wait();
    EXPECT_EQ(ids_of(co_await runtime.search("tea")), Texts{"notes:d1:0"});
    metadata->gate.opened.set();
    EXPECT_EQ((co_await ingesting).status, "success");
  };
  async::run(race());
  EXPECT_EQ(ids_of(async::run(runtime.search("tea"))), (Texts{"more:d2:0", "notes:d1:0"}))
      << "the result read before the new source was registered was served after the ingest";
}

// An embedder whose next `batch` once armed waits at its gate.
class OnceGatedEmbedder : public test_support::ScriptedEmbedder {
 public:
  Gate gate;
  async::Task<std::vector<std::vector<double>>> batch(std::vector<std::string> texts) override {
    co_await gate.pass();
    co_return co_await ScriptedEmbedder::batch(std::move(texts));
  }
};

TEST(KnowledgeRuntimeTest, TwoPlainIngestsOfOneSourceEachAddTheirCounts) {
  // The ingest of d2 parked in its embedding or in its first chunk write (source registered,
  // counts read), an ingest of d3 into the same source started meanwhile, then the first let go.
  enum class Parked { EMBEDDING, WRITING_A_CHUNK };
  for (const Parked parked : {Parked::EMBEDDING, Parked::WRITING_A_CHUNK}) {
    SCOPED_TRACE(parked == Parked::EMBEDDING ? "embedding" : "writing a chunk");
    auto storage = in_memory_storage();
    auto contents = std::make_shared<GatedContentStore>();
    storage->register_("content", contents);
    auto embedder = std::make_shared<OnceGatedEmbedder>();
    KnowledgeRuntime runtime({.storage_registry = storage, .embedder = embedder});
    async::run(runtime.ingest(ingest_request("drinks", {doc("d1", "Green tea.")})));
    Gate& gate = parked == Parked::EMBEDDING ? embedder->gate : contents->gate;
    auto race = [&]() -> async::Task<void> {
      gate.armed = true;
      auto first = async::spawn(runtime.ingest(ingest_request("drinks", {doc("d2", "Coffee.")})));
      co_await gate.entered.wait();
      auto second = async::spawn(runtime.ingest(ingest_request("drinks", {doc("d3", "Cocoa.")})));
      for (int turn = 0; turn < 20 && !second.done(); ++turn) co_await async::yield_now();
      gate.opened.set();
      EXPECT_EQ((co_await first).status, "success");
      EXPECT_EQ((co_await second).status, "success");
    };
    async::run(race());
    const auto stored = async::run(storage->get("metadata")->get("drinks", std::nullopt));
    ASSERT_TRUE(stored.has_value());
    const auto& source = *std::get<std::shared_ptr<const KnowledgeSource>>(*stored);
    EXPECT_EQ(source.chunk_count, 3) << "one ingest's count was written over the other's";
    EXPECT_EQ(source.metadata["document_count"], 3);
    EXPECT_EQ(source.state, "ready");
  }
}

TEST(KnowledgeRuntimeTest, StatisticsAndSourceLookupsReadTheSourceRegistry) {
  auto sources = std::make_shared<KnowledgeRegistry>();
  auto source = [](std::string id, std::int64_t chunks, Value metadata) {
    return KnowledgeSource{
        .id = std::move(id), .provider = "files", .chunk_count = chunks, .metadata = metadata};
  };
  sources->register_(source("a", 3, Value{{"document_count", 5}}));
  sources->register_(source("b", 4, Value::object()));
  sources->register_(source("c", 0, Value{{"document_count", "many"}}), "acme");
  KnowledgeRuntime runtime({.knowledge_registry = sources});
  const KnowledgeStats totals = async::run(runtime.stats());
  EXPECT_EQ(
      totals,
      (KnowledgeStats{
          .total_sources = 2, .total_chunks = 7, .total_documents = 6, .providers = {"files"}}));
  EXPECT_EQ(async::run(runtime.stats("acme")).total_documents, 1);  // not an integer: one

  const std::vector<std::pair<std::optional<std::vector<std::string>>, Texts>> lookups = {
      {std::nullopt, {"a", "b"}},
      {std::vector<std::string>{"a", "x", "b"}, {"a", "b"}},
      {std::vector<std::string>{"b", "b"}, {"b", "b"}},
      {std::vector<std::string>{}, {}}};
  for (const auto& [ids, expected] : lookups) {
    Texts got;
    for (const auto& found : runtime.resolve_sources(ids)) got.push_back(found.id);
    EXPECT_EQ(got, expected);
  }
  EXPECT_EQ(runtime.resolve_sources(std::nullopt, "acme").size(), 1u);
}

TEST(KnowledgeRuntimeTest, GraphOptionExtractsAtIngestAndSearchesTheGraph) {
  TempDir dir;
  auto graph = std::make_shared<SqliteGraphStore>(dir.file("graph.db"));
  auto model = std::make_shared<test_support::ScriptedProvider>();
  model->replies = {
      std::string(R"({"entities": [{"name": "Ann", "type": "PERSON"}], "relations": []})"),
      std::string(R"({"entities": [{"name": "Ann"}]})")};
  KnowledgeRuntime runtime({.storage_registry = in_memory_storage(),
                            .embedder = topic_embedder(),
                            .graph_provider = model,
                            .graph_store = graph});
  async::run(runtime.ingest(ingest_request("people", {doc("p1", "Ann pours the tea.")}, "acme")));
  EXPECT_EQ(async::run(graph->entity_ids("acme")).size(), 1u);
  EXPECT_TRUE(async::run(graph->entity_ids()).empty());
  const auto found = async::run(runtime.search(
      "Who is Ann?", {.strategy = "graph", .similarity_threshold = 0.0, .tenant = "acme"}));
  EXPECT_EQ(ids_of(found), (Texts{"people:p1:0"}));
  EXPECT_EQ(model->prompts.size(), 2u);
}

class DocumentResolutionTest : public ::testing::Test {
 protected:
  DocumentResolutionTest() {
    root_dir = root.path().string();
    root.write("a.txt", "Plain words about tea.");
    root.write("b.md", "# Heading\n\nMarked down tea.");
    root.write("c.html",
               "<html><head><title>Page</title></head><body><main><p>Hyper tea</p></main>"
               "</body></html>");
    secret = outside.write("secret.txt", "not for ingest");
    std::filesystem::create_symlink(secret, root / "link.txt");
  }

  // The stored chunk of `id` in the default tenant.
  static KnowledgeChunk stored(KnowledgeRuntime& runtime, const std::string& id) {
    auto held = async::run(runtime.content_store()->get(id, std::nullopt));
    return *std::get<std::shared_ptr<const KnowledgeChunk>>(held.value());
  }

  korvel::test::ScratchFolder root, outside;
  std::string root_dir, secret;
};

TEST_F(DocumentResolutionTest, SpecificationsAreLoadedInsideTheAllowedRoots) {
  KnowledgeRuntime runtime(
      {.storage_registry = in_memory_storage(), .loader_options = {.allowed_roots = {root_dir}}});
  const KnowledgeIngestRequest request =
      ingest_request("files", {doc("given", "Given tea text."),
                               Value{{"path", root / "a.txt"},
                                     {"title", ""},
                                     {"metadata", {{"loader", "mine"}, {"team", "ops"}}},
                                     {"id", "a"}},
                               Value{{"path", root / "b.md"}, {"title", "Own title"}, {"id", "b"}},
                               Value{{"path", root / "c.html"}, {"id", "c"}}});
  const KnowledgeIngestRequest before = request;
  EXPECT_EQ(async::run(runtime.ingest(request)).chunks_created, 4);
  EXPECT_EQ(request, before);  // the caller's documents stay specifications

  const KnowledgeChunk a = stored(runtime, "files:a:1");
  EXPECT_EQ(a.content, "Plain words about tea.");
  EXPECT_EQ(a.source_title, "a");  // the loader's title for an empty one
  EXPECT_EQ(a.metadata["loader"], "mine");
  EXPECT_EQ(a.metadata["team"], "ops");
  EXPECT_EQ(a.metadata["path"], root / "a.txt");
  EXPECT_EQ(stored(runtime, "files:b:2").source_title, "Own title");
  const KnowledgeChunk c = stored(runtime, "files:c:3");
  EXPECT_EQ(c.content, "Hyper tea");
  EXPECT_EQ(c.source_title, "Page");
  EXPECT_EQ(stored(runtime, "files:given:0").content, "Given tea text.");
}

TEST_F(DocumentResolutionTest, PathsOutsideTheRootsAndOtherSchemesAreRefused) {
  KnowledgeRuntime runtime(
      {.storage_registry = in_memory_storage(), .loader_options = {.allowed_roots = {root_dir}}});
  struct Case {
    Value spec;
    std::string message_start;
    std::string cause;
  };
  const std::vector<Case> cases = {
      {Value{{"path", root_dir + "/../" + outside.path().filename().string() + "/secret.txt"}},
       "Ingest failed: Text source outside the allowed roots", "PermissionError"},
      {Value{{"path", root / "link.txt"}}, "Ingest failed: Text source outside the allowed roots",
       "PermissionError"},
      {Value{{"url", "ftp://127.0.0.1/a.txt"}},
       "Ingest failed: Only http(s) URLs are supported, got: ftp://127.0.0.1/a.txt", "ValueError"},
      {Value{{"url", "file:///etc/passwd"}},
       "Ingest failed: Only http(s) URLs are supported, got: file:///etc/passwd", "ValueError"},
      {Value{{"title", "nothing to load"}},
       "Ingest failed: Document spec needs 'content', 'path' or 'url'", "ValueError"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spec.dump());
    const auto [message, cause] = failure_of([&] {
      async::run(runtime.ingest(ingest_request("files", {doc("ok", "fine"), c.spec})));
    });
    EXPECT_TRUE(message.starts_with(c.message_start)) << message;
    EXPECT_EQ(cause, c.cause);
  }
  EXPECT_TRUE(runtime.list_sources().empty());  // nothing reached the pipeline

  // The runtime's own web loader keeps the strict address guard: loopback is refused.
  korvel::test::HttpPeer peer;
  peer.respond("/page", 200, "<p>x</p>", {{"Content-Type", "text/html"}});
  const auto [message, cause] = failure_of([&] {
    async::run(runtime.ingest(ingest_request("web", {Value{{"url", peer.url("/page")}}})));
  });
  EXPECT_TRUE(message.starts_with("Ingest failed: Blocked")) << message;
}

TEST_F(DocumentResolutionTest, AddressesLoadThroughTheWebLoaderOfTheGivenRegistry) {
  korvel::test::HttpPeer peer;
  peer.respond("/guide", 200,
               "<html><head><title>Guide</title></head><body><main><p>Steep the tea.</p></main>"
               "</body></html>",
               {{"Content-Type", "text/html"}});
  auto registry = std::make_shared<loaders::LoaderRegistry>(loaders::default_loader_registry({}));
  registry->register_web(std::make_shared<loaders::WebLoader>(
      std::make_shared<infrastructure::web::WebFetcher>(infrastructure::web::WebFetcherOptions{
          .timeout = 5.0,
          .max_retries = 0,
          .guard = std::make_shared<const infrastructure::web::UrlGuard>(
              infrastructure::web::UrlGuard::Options{.allow_loopback = true})})));
  KnowledgeRuntime runtime({.storage_registry = in_memory_storage(), .loader_registry = registry});
  async::run(
      runtime.ingest(ingest_request("web", {Value{{"url", peer.url("/guide")}, {"id", "g"}}})));
  const KnowledgeChunk guide = stored(runtime, "web:g:0");
  EXPECT_EQ(guide.content, "Steep the tea.");
  EXPECT_EQ(guide.source_title, "Guide");
  EXPECT_EQ(guide.metadata["url"], peer.url("/guide"));
}

}  // namespace
}  // namespace korvel::runtime::knowledge
