#include <gtest/gtest.h>

#include <set>

#include "korvel/async/run.hpp"
#include "korvel/async/sleep.hpp"
#include "korvel/foundation/cache/memory.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/runtime/knowledge/errors.hpp"
#include "korvel/runtime/knowledge/fallback.hpp"
#include "korvel/runtime/knowledge/packaging.hpp"
#include "korvel/runtime/knowledge/pipeline/search.hpp"
#include "korvel/runtime/knowledge/retrieval.hpp"
#include "korvel/runtime/knowledge/storage_impl.hpp"
#include "runtime/knowledge/recording_cache.hpp"
#include "support/cancel_after.hpp"
#include "support/handled_cancel.hpp"
#include "support/own_cancellation.hpp"

namespace korvel::runtime::knowledge::pipeline {
namespace {

using contracts::KnowledgeChunk;
using contracts::KnowledgeSource;
using contracts::RetrievalCandidate;
using Texts = std::vector<std::string>;
using Candidates = std::vector<RetrievalCandidate>;

RetrievalCandidate candidate(const std::string& id, double score, const std::string& source = "s1",
                             std::size_t characters = 40, const std::string& signal = "scripted") {
  RetrievalCandidate c{.chunk = contracts::share_chunk({.id = id,
                                                        .content = std::string(characters, 'x'),
                                                        .source_id = source,
                                                        .source_title = source + " title",
                                                        .chunk_index = 1,
                                                        .score = 0.1}),
                       .score = score,
                       .strategy = "scripted"};
  c.source.id = source;
  c.breakdown.insert_or_assign(signal, score);
  return c;
}

Texts ids_of(const std::vector<KnowledgeChunk>& chunks) {
  Texts ids;
  for (const auto& chunk : chunks) ids.push_back(chunk.id);
  return ids;
}

Texts ids_of(const Candidates& candidates) {
  Texts ids;
  for (const auto& c : candidates) ids.push_back(c.chunk->id);
  return ids;
}

// What one retriever call received.
struct RetrieveCall {
  std::string query;
  std::optional<std::vector<double>> embedding;
  std::size_t sources;
  std::int64_t max_chunks;
  double threshold;
  std::optional<Value> filters;
  std::optional<std::string> tenant;
};

class ScriptedRetriever : public KnowledgeRetriever {
 public:
  ScriptedRetriever(std::string name, Candidates answer, std::shared_ptr<Texts> trace)
      : name_(std::move(name)), answer_(std::move(answer)), trace_(std::move(trace)) {}
  std::string name() const override { return name_; }
  std::vector<RetrieveCall> calls;

 protected:
  async::Task<Candidates> do_retrieve(std::string query,
                                      std::optional<std::vector<double>> embedding,
                                      std::vector<KnowledgeSource> sources, std::int64_t max_chunks,
                                      double threshold, std::optional<Value> filters,
                                      std::optional<std::string> tenant) override {
    trace_->push_back("retrieve:" + name_);
    calls.push_back({query, embedding, sources.size(), max_chunks, threshold, filters, tenant});
    co_return answer_;
  }

 private:
  std::string name_;
  Candidates answer_;
  std::shared_ptr<Texts> trace_;
};

// Reverses its input, so a test can tell that it ran.
class ReversingReranker : public Reranker {
 public:
  ReversingReranker(std::string name, std::shared_ptr<Texts> trace)
      : name_(std::move(name)), trace_(std::move(trace)) {}
  std::string name() const override { return name_; }
  std::int64_t last_top_k = -1;
  async::Task<Candidates> rerank(std::string, Candidates candidates, std::int64_t top_k) override {
    trace_->push_back("rerank:" + name_);
    last_top_k = top_k;
    std::reverse(candidates.begin(), candidates.end());
    co_return candidates;
  }

 private:
  std::string name_;
  std::shared_ptr<Texts> trace_;
};

class TracingPostProcessor : public processing::PostProcessor {
 public:
  explicit TracingPostProcessor(std::shared_ptr<Texts> trace) : trace_(std::move(trace)) {}
  std::string name() const override { return "tracing"; }
  async::Task<std::vector<processing::Candidate>> process(
      std::vector<processing::Candidate> candidates, processing::PostProcessingConfig) override {
    trace_->push_back("post_process");
    co_return candidates;
  }

 private:
  std::shared_ptr<Texts> trace_;
};

class TracingBuilder : public context::DefaultKnowledgeContextBuilder {
 public:
  explicit TracingBuilder(std::shared_ptr<Texts> trace) : trace_(std::move(trace)) {}

 protected:
  async::Task<context::KnowledgeContextOutput> do_build(
      const contracts::KnowledgeRetrievalResult& result, std::string format, std::int64_t budget,
      std::shared_ptr<context::KnowledgeSession> session) override {
    trace_->push_back("context:" + std::to_string(result.tokens_used));
    co_return co_await DefaultKnowledgeContextBuilder::do_build(result, std::move(format), budget,
                                                                std::move(session));
  }

 private:
  std::shared_ptr<Texts> trace_;
};

class CountingEmbedder : public embedding::EmbeddingProvider {
 public:
  Texts embedded;
  async::Task<std::vector<double>> embed(std::string text) override {
    embedded.push_back(text);
    co_return std::vector<double>{static_cast<double>(text.size()), 1.0};
  }
  async::Task<std::vector<std::vector<double>>> batch(std::vector<std::string> texts) override {
    std::vector<std::vector<double>> out;
    for (auto& text : texts) out.push_back(co_await embed(std::move(text)));
    co_return out;
  }
  std::int64_t dimensions() const override { return 2; }
};

// Records the events of the bus it is attached to.
struct EventLog {
  explicit EventLog(events::EventEmitter& bus) {
    for (const char* name : {"knowledge.retrieval.completed", "knowledge.retrieval.failed"}) {
      bus.on(name, events::make_handler([this](events::Event& e) { seen.push_back(e); }));
    }
  }
  std::vector<events::Event> seen;
};

KnowledgeSearchResult result_of(const PipelineResult& answer) {
  EXPECT_TRUE(answer.success) << answer.error.value_or("");
  return host::from_value<KnowledgeSearchResult>(answer.data);
}

class SearchPipelineTest : public ::testing::Test {
 protected:
  SearchPipelineTest() {
    registry->register_(KnowledgeSource{.id = "s1", .title = "One"});
    registry->register_(KnowledgeSource{.id = "s2", .title = "Two"});
  }
  std::shared_ptr<ScriptedRetriever> add_retriever(const std::string& name, Candidates answer) {
    auto retriever = std::make_shared<ScriptedRetriever>(name, std::move(answer), trace);
    strategies->register_(retriever);
    return retriever;
  }
  SearchPipelineOptions options() {
    return {.knowledge_registry = registry,
            .strategy_registry = strategies,
            .reranker_registry = rerankers,
            .event_emitter = bus,
            .observability = stats};
  }
  PipelineResult search(SearchPipeline& pipeline, const KnowledgeSearchRequest& request) {
    return async::run(pipeline.search(request));
  }

  std::shared_ptr<Texts> trace = std::make_shared<Texts>();
  std::shared_ptr<KnowledgeRegistry> registry = std::make_shared<KnowledgeRegistry>();
  std::shared_ptr<RetrievalStrategyRegistry> strategies =
      std::make_shared<RetrievalStrategyRegistry>();
  std::shared_ptr<RerankerRegistry> rerankers = std::make_shared<RerankerRegistry>();
  std::shared_ptr<events::EventEmitter> bus = std::make_shared<events::EventEmitter>();
  std::shared_ptr<KnowledgeObservability> stats = std::make_shared<KnowledgeObservability>();
  EventLog events{*bus};
};

TEST_F(SearchPipelineTest, EveryStepRunsInOrder) {
  auto retriever = add_retriever("hybrid", {candidate("a", 0.9), candidate("b", 0.5, "s2", 4000),
                                            candidate("c", 0.4, "s2", 8), candidate("a", 0.1)});
  rerankers->register_(std::make_shared<ReversingReranker>("rrf", trace));
  auto embedder = std::make_shared<CountingEmbedder>();
  auto opts = options();
  opts.post_processor = std::make_shared<processing::ResultPostProcessingPipeline>();
  opts.post_processor->add_processor(std::make_shared<TracingPostProcessor>(trace));
  opts.context_builder = std::make_shared<TracingBuilder>(trace);
  opts.embedder = embedder;
  SearchPipeline pipeline(opts);

  const KnowledgeSearchRequest request{
      .query = "What is API?",
      .budget = 150,
      .max_chunks = 3,
      .similarity_threshold = 0.2,
      .filters = Value{{"lang", "en"}},
      .context = Value{{"acronym_map", {{"API", "an interface"}}}}};
  const PipelineResult answer = search(pipeline, request);
  EXPECT_EQ(*trace, (Texts{"retrieve:hybrid", "rerank:rrf", "post_process", "context:12"}));
  const KnowledgeSearchResult result = result_of(answer);
  // Reversed by the reranker, one "a" dropped, best three by score, then first fit: "b" (1000
  // tokens) is skipped.
  EXPECT_EQ(ids_of(result.chunks), (Texts{"a", "c"}));
  EXPECT_EQ(result.total_chunks, 2);
  EXPECT_EQ(result.tokens_used, 12);
  EXPECT_EQ(result.reranker_used, "rrf");
  EXPECT_EQ(result.strategy_used, "hybrid");
  EXPECT_EQ(result.sources.size(), 2u);
  EXPECT_EQ(
      result.metadata,
      (Value{{"strategy_used", "hybrid"}, {"reranker_used", "rrf"}, {"query", "What is API?"}}));
  const KnowledgeChunk& first = result.chunks[0];
  EXPECT_EQ(first.score, 0.9);  // the candidate's score, not the stored chunk's 0.1
  EXPECT_EQ(first.metadata["retrieval"],
            (Value{{"score", 0.9}, {"strategy", "scripted"}, {"legs", {{"scripted", 0.9}}}}));
  ASSERT_TRUE(first.citation.has_value());
  EXPECT_EQ(first.citation->source_id, "s1");
  EXPECT_EQ(answer.metadata.size(), 1u);
  EXPECT_TRUE(answer.metadata.contains("latency_ms"));

  ASSERT_EQ(retriever->calls.size(), 1u);
  const RetrieveCall& call = retriever->calls[0];
  EXPECT_EQ(call.query, "What is API (an interface)?");  // the planner's rewrite
  EXPECT_EQ(embedder->embedded, Texts{"What is API (an interface)?"});
  EXPECT_EQ(call.max_chunks, 6);
  EXPECT_EQ(call.threshold, 0.2);
  EXPECT_EQ(call.filters, (Value{{"lang", "en"}}));
  EXPECT_EQ(call.sources, 2u);

  ASSERT_EQ(events.seen.size(), 1u);
  EXPECT_EQ(events.seen[0].name, "knowledge.retrieval.completed");
  EXPECT_EQ(events.seen[0].data["total_chunks"], 2);
  EXPECT_TRUE(events.seen[0].data["sources"].is_null());
  const Value stats_now = stats->get_stats();
  EXPECT_EQ(stats_now["cache_misses"], 2);  // the miss before validation and the record
  EXPECT_EQ(stats->retrievals().back().chunks_returned, 2);
  EXPECT_EQ(stats->retrievals().back().reranker_used, "rrf");
}

TEST_F(SearchPipelineTest, TheCallersContextIsCopiedBeforePlanning) {
  add_retriever("semantic", {candidate("a", 1.0)});
  SearchPipeline pipeline(options());
  const KnowledgeSearchRequest request{.query = "q",
                                       .sources = Texts{"s1"},
                                       .strategy = "semantic",
                                       .max_chunks = 3,
                                       .context = Value{{"top_k", 50}, {"intent", "verify"}}};
  const Value before = *request.context;
  const KnowledgeSearchResult result = result_of(search(pipeline, request));
  EXPECT_EQ(*request.context, before);
  EXPECT_EQ(ids_of(result.chunks), Texts{"a"});
}

TEST_F(SearchPipelineTest, CacheHitsEqualTheStoredResultAndEveryFieldKeys) {
  add_retriever("hybrid", {candidate("a", 0.9), candidate("b", 0.8, "s2")});
  auto cache = std::make_shared<test::RecordingCache>();
  auto opts = options();
  opts.cache_provider = cache;
  opts.cache_ttl = 0.0;
  SearchPipeline pipeline(opts);
  EXPECT_EQ(pipeline.cache_ttl(), 0.0);

  const KnowledgeSearchRequest request{.query = "tea", .sources = Texts{"s2", "s1"}};
  const PipelineResult first = search(pipeline, request);
  EXPECT_EQ(cache->ttls.begin()->second, 0.0);
  KnowledgeSearchRequest reordered = request;
  reordered.sources = Texts{"s1", "s2", "s1"};
  const PipelineResult hit = search(pipeline, reordered);
  EXPECT_EQ(hit.metadata["cache_hit"], true);
  EXPECT_EQ(host::from_value<KnowledgeSearchResult>(hit.data),
            host::from_value<KnowledgeSearchResult>(first.data));
  EXPECT_EQ(hit.data, first.data);
  EXPECT_EQ(trace->size(), 1u);       // no step ran for the hit
  EXPECT_EQ(events.seen.size(), 1u);  // and no event

  // Requests that differ in one field each get their own answer.
  std::vector<KnowledgeSearchRequest> variants(9, request);
  variants[0].filters = Value{{"lang", "en"}};
  variants[1].max_chunks = 1;
  variants[2].budget = 5;
  variants[3].similarity_threshold = 0.9;
  variants[4].reranker = "none";
  variants[5].include_citations = false;
  variants[6].citation_format = "apa";
  variants[7].query_embedding = std::vector<double>{1.0, 0.0};
  variants[8].context = Value{{"intent", "compare"}};
  std::set<std::string> keys{SearchPipeline::cache_key(request)};
  for (const auto& variant : variants) keys.insert(SearchPipeline::cache_key(variant));
  EXPECT_EQ(keys.size(), 10u);
  const PipelineResult filtered = search(pipeline, variants[0]);
  EXPECT_FALSE(filtered.metadata.contains("cache_hit"));
  EXPECT_EQ(trace->size(), 2u);
  KnowledgeSearchRequest no_sources = request;
  no_sources.sources = Texts{};
  EXPECT_NE(SearchPipeline::cache_key(no_sources), SearchPipeline::cache_key({.query = "tea"}));
}

TEST_F(SearchPipelineTest, ACacheOutageIsAMiss) {
  add_retriever("hybrid", {candidate("a", 0.9)});
  auto cache = std::make_shared<test::RecordingCache>();
  cache->failing = true;
  auto opts = options();
  opts.cache_provider = cache;
  SearchPipeline pipeline(opts);
  const KnowledgeSearchResult result = result_of(search(pipeline, {.query = "tea"}));
  EXPECT_EQ(ids_of(result.chunks), Texts{"a"});
  EXPECT_EQ(cache->reads, 1);
  EXPECT_EQ(cache->writes, 1);
}

TEST_F(SearchPipelineTest, ValidationUnregisteredSourcesAndEmptySourceLists) {
  add_retriever("hybrid", {candidate("a", 0.9)});
  auto cache = std::make_shared<test::RecordingCache>();
  auto opts = options();
  opts.cache_provider = cache;
  SearchPipeline pipeline(opts);

  const PipelineResult blank = search(pipeline, {.query = " \n "});
  EXPECT_FALSE(blank.success);
  EXPECT_EQ(blank.error, "Query must be non-empty");
  EXPECT_TRUE(blank.metadata.contains("latency_ms"));
  ASSERT_EQ(events.seen.size(), 1u);
  EXPECT_EQ(events.seen[0].name, "knowledge.retrieval.failed");
  EXPECT_EQ(events.seen[0].data["error"], "Query must be non-empty");
  EXPECT_EQ(cache->reads, 1);  // the cache was read before validation
  EXPECT_TRUE(stats->retrievals().empty());

  const KnowledgeSearchRequest unknown{
      .query = "tea", .sources = Texts{"missing"}, .strategy = "semantic"};
  for (int round = 0; round < 2; ++round) {
    const PipelineResult empty = search(pipeline, unknown);
    const KnowledgeSearchResult result = result_of(empty);
    EXPECT_TRUE(result.chunks.empty());
    EXPECT_EQ(result.total_chunks, 0);
    EXPECT_EQ(result.reranker_used, "none");
    EXPECT_EQ(result.strategy_used, "semantic");
    EXPECT_FALSE(empty.metadata.contains("cache_hit"));  // never cached
  }
  EXPECT_EQ(events.seen.back().data["total_chunks"], 0);
  EXPECT_EQ(events.seen.back().data["sources"], (Value{"missing"}));
  EXPECT_TRUE(trace->empty());

  const PipelineResult listed = search(pipeline, {.query = "tea", .sources = Texts{}});
  EXPECT_EQ(trace->size(), 1u);  // an empty list runs the full path
  EXPECT_TRUE(result_of(listed).sources.empty());
}

class RefusingPackager : public ContextPackagerImpl {
 public:
  std::pair<std::vector<KnowledgeChunk>, std::int64_t> package(std::vector<KnowledgeChunk>,
                                                               std::int64_t) override {
    throw ValueError("budget refused");
  }
};

TEST_F(SearchPipelineTest, FailuresComeBackAsResults) {
  add_retriever("hybrid", {candidate("a", 0.9)});
  auto cache = std::make_shared<test::RecordingCache>();
  auto opts = options();
  opts.cache_provider = cache;
  opts.packager = std::make_shared<RefusingPackager>();
  SearchPipeline refusing(opts);
  const PipelineResult bare = search(refusing, {.query = "tea"});
  EXPECT_FALSE(bare.success);
  EXPECT_EQ(bare.error, "budget refused");
  EXPECT_EQ(bare.metadata, Value::object());
  EXPECT_TRUE(events.seen.empty());
  EXPECT_TRUE(cache->entries.empty());
  EXPECT_TRUE(stats->retrievals().empty());

  SearchPipeline pipeline(options());
  const PipelineResult missing = search(pipeline, {.query = "tea", .strategy = "multi_hop"});
  EXPECT_FALSE(missing.success);
  EXPECT_EQ(missing.error, "Retrieval strategy 'multi_hop' not found");
  EXPECT_TRUE(missing.metadata.contains("latency_ms"));
  ASSERT_EQ(events.seen.size(), 1u);
  EXPECT_EQ(events.seen[0].name, "knowledge.retrieval.failed");

  // A raising failure handler reaches the caller.
  bus->on("knowledge.retrieval.failed",
          events::make_handler([](events::Event&) { throw RuntimeError("handler"); }));
  EXPECT_THROW(search(pipeline, {.query = "tea", .strategy = "multi_hop"}), RuntimeError);
  EXPECT_THROW(async::run(pipeline.execute(std::any(42))), TypeError);
}

// Hands back every candidate as the one replacement it was given.
class ReplacingPostProcessor : public processing::PostProcessor {
 public:
  explicit ReplacingPostProcessor(processing::Candidate replacement)
      : replacement_(std::move(replacement)) {}
  std::string name() const override { return "replacing"; }
  async::Task<std::vector<processing::Candidate>> process(
      std::vector<processing::Candidate> candidates, processing::PostProcessingConfig) override {
    for (auto& item : candidates) item = replacement_;
    co_return candidates;
  }

 private:
  processing::Candidate replacement_;
};

TEST_F(SearchPipelineTest, PostProcessingRunsTheChainAndRefusesLostCandidates) {
  add_retriever("hybrid", {candidate("a", 0.9)});
  auto opts = options();
  opts.post_processor = std::make_shared<processing::ResultPostProcessingPipeline>();
  opts.post_processor->set_default_processors();
  SearchPipeline pipeline(opts);
  const KnowledgeSearchResult result = result_of(search(pipeline, {.query = "tea"}));
  ASSERT_EQ(result.chunks.size(), 1u);
  EXPECT_EQ(result.chunks[0].score, 1.0);  // a lone score normalises to 1.0
  EXPECT_EQ(result.chunks[0].metadata["retrieval"]["strategy"], "scripted");

  struct Case {
    const char* label;
    processing::Candidate replacement;
    const char* error;
  };
  const Case cases[] = {
      {"chunk", KnowledgeChunk{.id = "a"},
       "post-processing must return retrieval candidates, got a knowledge chunk"},
      {"value", Value("a"), "post-processing must return retrieval candidates, got a plain value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto lossy = options();
    lossy.post_processor = std::make_shared<processing::ResultPostProcessingPipeline>();
    lossy.post_processor->add_processor(std::make_shared<ReplacingPostProcessor>(c.replacement));
    SearchPipeline refusing(lossy);
    const PipelineResult answer = search(refusing, {.query = "tea"});
    EXPECT_FALSE(answer.success);
    EXPECT_EQ(answer.error, c.error);
  }
}

class HangingRetriever : public KnowledgeRetriever {
 public:
  std::string name() const override { return "hybrid"; }

 protected:
  async::Task<Candidates> do_retrieve(std::string, std::optional<std::vector<double>>,
                                      std::vector<KnowledgeSource>, std::int64_t, double,
                                      std::optional<Value>, std::optional<std::string>) override {
    co_await async::sleep(3'600'000.0);
    co_return Candidates{};
  }
};

async::Task<bool> cancel_a_search(SearchPipeline& pipeline, bool handled_before) {
  const KnowledgeSearchRequest request{.query = "tea"};
  co_return co_await test_support::cancelled_after(
      test_support::by_caller(handled_before, pipeline.search(request)), 10.0);
}

TEST_F(SearchPipelineTest, CancellationPropagates) {
  strategies->register_(std::make_shared<HangingRetriever>());
  SearchPipeline pipeline(options());
  // Also for a caller that handled a cancel of its own before.
  EXPECT_TRUE(async::run(cancel_a_search(pipeline, false), {.virtual_time = true}));
  EXPECT_TRUE(async::run(cancel_a_search(pipeline, true), {.virtual_time = true}));
  EXPECT_TRUE(events.seen.empty());
}

// Raises the CancelledError of a worker it stopped itself.
class OwnCancellingRetriever : public KnowledgeRetriever {
 public:
  std::string name() const override { return "hybrid"; }

 protected:
  async::Task<Candidates> do_retrieve(std::string, std::optional<std::vector<double>>,
                                      std::vector<KnowledgeSource>, std::int64_t, double,
                                      std::optional<Value>, std::optional<std::string>) override {
    co_await test_support::stop_own_worker();
    co_return Candidates{};
  }
};

// Nobody cancelled the search: a step's own CancelledError is a failed search like any error.
TEST_F(SearchPipelineTest, AStepsOwnCancelComesBackAsAFailedResult) {
  strategies->register_(std::make_shared<OwnCancellingRetriever>());
  SearchPipeline pipeline(options());
  const PipelineResult answer = search(pipeline, {.query = "tea"});
  EXPECT_FALSE(answer.success);
  EXPECT_TRUE(answer.metadata.contains("latency_ms"));
  ASSERT_EQ(events.seen.size(), 1u);
  EXPECT_EQ(events.seen[0].name, "knowledge.retrieval.failed");

  // So it is for a caller that handled a cancel of its own before.
  const KnowledgeSearchRequest request{.query = "tea"};
  EXPECT_FALSE(async::run(test_support::after_a_handled_cancel(pipeline.search(request))).success);
  ASSERT_EQ(events.seen.size(), 2u);
  EXPECT_EQ(events.seen[1].name, "knowledge.retrieval.failed");
}

TEST_F(SearchPipelineTest, MergeMaxKeepsFirstAppearanceUnsorted) {
  SearchPipeline pipeline;
  ResultsByStrategy results;
  results.insert_or_assign("A", Candidates{candidate("x", 0.3)});
  RetrievalCandidate y = candidate("y", 0.8);
  RetrievalCandidate x_again = candidate("x", 0.4);
  x_again.breakdown = {};
  x_again.breakdown.insert_or_assign("B", 0.4);
  results.insert_or_assign("B", Candidates{y, x_again});
  const Candidates merged = pipeline.merge_max(results);
  EXPECT_EQ(ids_of(merged), (Texts{"x", "y"}));
  EXPECT_EQ(merged[0].score, 0.5);  // 0.5 from A beats 0.0 from B
  EXPECT_EQ(merged[1].score, 1.0);
  EXPECT_EQ(merged[0].strategy, "max");  // two signals now
  EXPECT_EQ(merged[1].strategy, "scripted");

  ResultsByStrategy single;
  single.insert_or_assign("A", Candidates{candidate("p", 0.2), candidate("q", 0.9)});
  const Candidates unchanged = pipeline.merge_fusion(single, Value{{"strategy", "rrf"}});
  EXPECT_EQ(unchanged[0].score, 0.2);
  EXPECT_TRUE(pipeline.merge_fusion({}, Value{{"strategy", "rrf"}}).empty());
}

TEST_F(SearchPipelineTest, FusionSettingsAreReadByKeyFromMapsAndRecords) {
  ResultsByStrategy results;
  results.insert_or_assign("semantic", Candidates{candidate("a", 1.0), candidate("b", 0.0)});
  results.insert_or_assign("keyword", Candidates{candidate("b", 1.0), candidate("a", 0.0)});
  SearchPipeline pipeline;
  const Candidates rrf = pipeline.merge_fusion(results, Value{{"strategy", "rrf"}, {"rrf_k", 0}});
  EXPECT_DOUBLE_EQ(rrf[0].score, 1.0 / 61 + 1.0 / 62);  // k 0 reads as 60
  const Candidates weighted = pipeline.merge_fusion(
      results, Value{{"strategy", "weighted"}, {"weights", {{"semantic", 2}}}});
  EXPECT_EQ(ids_of(weighted), (Texts{"a", "b"}));
  EXPECT_EQ(weighted[0].score, 2.0);
  EXPECT_EQ(weighted[1].score, 1.0);

  SearchPipeline from_map({.retrieval_policy = Value{{"fusion", {{"strategy", "weighted"}}}}});
  EXPECT_EQ(from_map.resolve_fusion(), (Value{{"strategy", "weighted"}}));
  SearchPipeline from_record({.retrieval_policy = policies::RetrievalPolicy{}});
  EXPECT_EQ(from_record.resolve_fusion()["strategy"], "rrf");
  EXPECT_TRUE(SearchPipeline().resolve_fusion().is_null());
}

TEST_F(SearchPipelineTest, RerankerResolution) {
  struct Case {
    std::string name;
    SearchRetrievalPolicy policy;
    std::optional<std::string> requested;
    std::optional<std::string> resolved;
  };
  const std::vector<Case> cases{
      {"no policy", {}, std::nullopt, "rrf"},
      {"request wins", Value{{"rerank", {{"enabled", false}}}}, "", ""},
      {"map switched off", Value{{"rerank", {{"enabled", false}}}}, std::nullopt, std::nullopt},
      {"map names one", Value{{"rerank", {{"strategy", "cross"}}}}, std::nullopt, "cross"},
      {"map empty strategy", Value{{"rerank", {{"strategy", ""}}}}, std::nullopt, "rrf"},
      {"record default", policies::RetrievalPolicy{}, std::nullopt, "rrf"},
      {"record off", policies::RetrievalPolicy{.rerank = {.enabled = false}}, std::nullopt,
       std::nullopt},
      {"record names one", policies::RetrievalPolicy{.rerank = {.strategy = "cross_encoder"}},
       std::nullopt, "cross_encoder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SearchPipeline pipeline({.retrieval_policy = c.policy});
    EXPECT_EQ(pipeline.resolve_reranker({.query = "q", .reranker = c.requested}), c.resolved);
  }
  // A name nothing is registered under passes the candidates on unchanged.
  add_retriever("hybrid", {candidate("a", 0.2), candidate("b", 0.9)});
  auto reversing = std::make_shared<ReversingReranker>("cross", trace);
  rerankers->register_(reversing);
  SearchPipeline pipeline(options());
  EXPECT_EQ(result_of(search(pipeline, {.query = "q", .reranker = "nothing"})).reranker_used,
            "nothing");
  EXPECT_EQ(
      result_of(search(pipeline, {.query = "q", .reranker = "", .max_chunks = 5})).reranker_used,
      "none");
  search(pipeline, {.query = "q", .reranker = "cross", .max_chunks = 5});
  EXPECT_EQ(reversing->last_top_k, 10);
}

TEST_F(SearchPipelineTest, SelectionCapsPerSourceThenOverall) {
  add_retriever("hybrid", {candidate("a", 0.9), candidate("b", 0.8), candidate("c", 0.7),
                           candidate("d", 0.6, "s2")});
  SearchPipeline capped({.knowledge_registry = registry,
                         .strategy_registry = strategies,
                         .retrieval_policy = Value{{"max_chunks_per_source", 2.7}}});
  EXPECT_EQ(ids_of(result_of(search(capped, {.query = "q"})).chunks), (Texts{"a", "b", "d"}));
  SearchPipeline none({.knowledge_registry = registry,
                       .strategy_registry = strategies,
                       .retrieval_policy = Value{{"max_chunks_per_source", 0}}});
  EXPECT_TRUE(result_of(search(none, {.query = "q"})).chunks.empty());
  SearchPipeline overall(options());
  EXPECT_EQ(ids_of(result_of(search(overall, {.query = "q", .max_chunks = 2})).chunks),
            (Texts{"a", "b"}));
  EXPECT_TRUE(result_of(search(overall, {.query = "q", .max_chunks = 0})).chunks.empty());
}

TEST_F(SearchPipelineTest, ExplicitStrategiesRunEveryLegWithOneEmbedding) {
  auto semantic = add_retriever("semantic", {candidate("a", 0.9, "s1", 40, "semantic"),
                                             candidate("b", 0.3, "s1", 40, "semantic")});
  auto keyword = add_retriever("keyword", {candidate("b", 0.8, "s1", 40, "keyword"),
                                           candidate("c", 0.2, "s1", 40, "keyword")});
  auto embedder = std::make_shared<CountingEmbedder>();
  auto opts = options();
  opts.embedder = embedder;
  opts.retrieval_policy.emplace<policies::RetrievalPolicy>(
      policies::RetrievalPolicy{.default_strategy = "semantic",
                                .fallback_strategies = {"keyword", "semantic"},
                                .enable_multi_strategy = true,
                                .rerank = {.enabled = false}});
  SearchPipeline pipeline(opts);
  const KnowledgeSearchResult result = result_of(search(pipeline, {.query = "q", .strategy = "x"}));
  EXPECT_EQ(semantic->calls.size(), 1u);
  EXPECT_EQ(keyword->calls.size(), 1u);
  EXPECT_EQ(embedder->embedded.size(), 1u);
  EXPECT_EQ(result.strategy_used, "x");
  // Fused by the record's default "rrf": b is in both lists.
  EXPECT_EQ(ids_of(result.chunks)[0], "b");
  EXPECT_EQ(result.chunks[0].metadata["retrieval"]["strategy"], "rrf");

  // A map policy never gets derived strategies: only the request's strategy runs.
  auto map_opts = options();
  map_opts.retrieval_policy = Value{{"enable_multi_strategy", true},
                                    {"default_strategy", "semantic"},
                                    {"fallback_strategies", {"keyword"}}};
  SearchPipeline by_map(map_opts);
  result_of(search(by_map, {.query = "q", .strategy = "keyword"}));
  EXPECT_EQ(semantic->calls.size(), 1u);
  EXPECT_EQ(keyword->calls.size(), 2u);
}

class ScriptedChain : public SearchFallbackChain {
 public:
  explicit ScriptedChain(std::optional<Candidates> answer) : answer_(std::move(answer)) {}
  std::vector<FallbackChainQuery> queries;
  async::Task<std::optional<Candidates>> execute(FallbackChainQuery query) override {
    queries.push_back(std::move(query));
    co_return answer_;
  }

 private:
  std::optional<Candidates> answer_;
};

TEST_F(SearchPipelineTest, RetrievalRoads) {
  auto registered = add_retriever("hybrid", {candidate("r", 0.9)});
  auto chain = std::make_shared<ScriptedChain>(Candidates{candidate("f", 0.9)});
  auto retrievers = std::make_shared<contracts::RetrieverRegistry>();
  auto breakers = std::make_shared<foundation::resilience::CircuitBreakerRegistry>();
  auto opts = options();
  opts.fallback_chain = chain;
  opts.retrieval_strategy = std::make_shared<KnowledgeRetrievalStrategy>(*retrievers, *breakers);
  SearchPipeline with_chain(opts);
  const KnowledgeSearchResult chained =
      result_of(search(with_chain, {.query = "tea", .max_chunks = 4, .tenant = "acme"}));
  EXPECT_EQ(ids_of(chained.chunks), Texts{"f"});
  ASSERT_EQ(chain->queries.size(), 1u);
  EXPECT_EQ(chain->queries[0].max_chunks, 8);
  EXPECT_EQ(chain->queries[0].tenant, "acme");
  EXPECT_EQ(chain->queries[0].similarity_threshold, 0.5);

  auto silent_opts = options();
  silent_opts.fallback_chain = std::make_shared<ScriptedChain>(std::nullopt);
  SearchPipeline silent(silent_opts);
  EXPECT_TRUE(result_of(search(silent, {.query = "tea"})).chunks.empty());

  // The chain the library builds: a strategy it cannot find hands on to one it can.
  auto real_opts = options();
  real_opts.fallback_chain = std::make_shared<KnowledgeFallbackChain>(
      std::vector<std::string>{"graph", "hybrid"}, strategies);
  SearchPipeline with_real_chain(real_opts);
  EXPECT_EQ(ids_of(result_of(search(with_real_chain, {.query = "tea", .max_chunks = 4})).chunks),
            Texts{"r"});
  ASSERT_EQ(registered->calls.size(), 1u);
  EXPECT_EQ(registered->calls[0].max_chunks, 8);
  registered->calls.clear();

  opts.fallback_chain = nullptr;
  SearchPipeline with_strategy(opts);
  EXPECT_TRUE(result_of(search(with_strategy, {.query = "tea"})).chunks.empty());  // {"none": []}
  EXPECT_TRUE(registered->calls.empty());
}

TEST_F(SearchPipelineTest, SimilarityThresholdPrecedence) {
  struct Case {
    std::string name;
    SearchRetrievalPolicy policy;
    std::optional<double> requested;
    double threshold;
  };
  const std::vector<Case> cases{
      {"request 0.0 wins", Value{{"similarity_threshold", 0.8}}, 0.0, 0.0},
      {"numeric text", Value{{"similarity_threshold", "0.7"}}, std::nullopt, 0.7},
      {"map without it", Value::object(), std::nullopt, 0.5},
      {"no policy", {}, std::nullopt, 0.5},
      {"record", policies::RetrievalPolicy{.similarity_threshold = 0.25}, std::nullopt, 0.25},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SearchPipeline pipeline({.retrieval_policy = c.policy});
    EXPECT_EQ(pipeline.effective_similarity_threshold(
                  {.query = "q", .similarity_threshold = c.requested}),
              c.threshold);
  }
}

// Two tenants hold the same chunk ids with different texts; neither ever sees the other's.
TEST_F(SearchPipelineTest, TenantsNeverCross) {
  auto storage = std::make_shared<StorageRegistry>();
  auto content = std::make_shared<InMemoryContentStore>();
  storage->register_("content", content);
  for (const auto& [tenant, text] : std::vector<std::pair<std::optional<std::string>, std::string>>{
           {"acme", "green tea from acme"},
           {"globex", "green tea from globex"},
           {std::nullopt, "green tea by default"}}) {
    auto chunk = std::make_shared<const KnowledgeChunk>(
        KnowledgeChunk{.id = "c1", .content = text, .source_id = "doc", .source_title = "Doc"});
    async::run(content->store("c1", chunk, std::nullopt, tenant));
  }
  auto keyword = std::make_shared<RetrievalStrategyRegistry>();
  keyword->register_(std::make_shared<KeywordRetriever>(storage));
  SearchPipeline pipeline({.strategy_registry = keyword,
                           .cache_provider = std::make_shared<foundation::cache::MemoryCache>()});
  for (int round = 0; round < 2; ++round) {  // the second round is answered from the cache
    for (const auto& [tenant, text] :
         std::vector<std::pair<std::optional<std::string>, std::string>>{
             {"acme", "green tea from acme"},
             {"globex", "green tea from globex"},
             {std::nullopt, "green tea by default"}}) {
      SCOPED_TRACE(tenant.value_or("default"));
      const PipelineResult answer =
          search(pipeline, {.query = "green tea", .strategy = "keyword", .tenant = tenant});
      EXPECT_EQ(answer.metadata.contains("cache_hit"), round == 1);
      const KnowledgeSearchResult result = result_of(answer);
      ASSERT_EQ(result.chunks.size(), 1u);
      EXPECT_EQ(result.chunks[0].content, text);
    }
  }
}

}  // namespace
}  // namespace korvel::runtime::knowledge::pipeline
