#include <gtest/gtest.h>

#include <memory>

#include "korvel/async/run.hpp"
#include "korvel/host/enum.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/record.hpp"
#include "korvel/runtime/knowledge/contracts/contracts.hpp"
#include "korvel/runtime/knowledge/errors.hpp"
#include "korvel/runtime/knowledge/lifecycle.hpp"
#include "korvel/runtime/knowledge/pipeline/registry.hpp"

namespace korvel::runtime::knowledge {
namespace {

using namespace contracts;

TEST(KnowledgeRecords, DefaultsAndFreshMaps) {
  KnowledgeRetrievalRequest request{.query = "tea"};
  EXPECT_FALSE(request.query_embedding || request.sources || request.strategy || request.reranker ||
               request.similarity_threshold || request.filters || request.tenant);
  EXPECT_EQ(request.max_chunks, 10);
  EXPECT_EQ(request.budget, 4000);
  EXPECT_TRUE(request.include_citations);
  EXPECT_EQ(request.citation_format, "inline");

  const host::Timestamp before = host::now_utc();
  KnowledgeSource a{.id = "d1",
                    .title = "T",
                    .description = "",
                    .provider = "files",
                    .chunk_count = 0,
                    .last_updated = before};
  KnowledgeSource b = KnowledgeSource{.id = "d2"};
  EXPECT_EQ(a.state, "pending");
  EXPECT_EQ(a.state, host::to_string(KnowledgeSourceState::PENDING));
  EXPECT_FALSE(a.indexed_at || a.error_message);
  EXPECT_LE(before, a.created_at);
  EXPECT_LE(a.created_at, a.updated_at);
  a.metadata["k"] = 1;
  a.config["k"] = 1;
  EXPECT_TRUE(b.metadata.empty());
  EXPECT_TRUE(b.config.empty());

  Citation citation{.source_id = "d1", .source_title = "T", .chunk_index = 2};
  EXPECT_FALSE(citation.page || citation.section || citation.url || citation.accessed_at);
  EXPECT_EQ(citation.format, host::to_string(CitationFormat::INLINE));

  KnowledgeChunk one{
      .id = "c", .content = "x", .citation = citation, .metadata = Value{{"a", 1}, {"b", 2}}};
  KnowledgeChunk two{
      .id = "c", .content = "x", .citation = citation, .metadata = Value{{"b", 2.0}, {"a", 1}}};
  EXPECT_EQ(one, two);  // maps compare as dicts
  two.citation->page = 3;
  EXPECT_NE(one, two);

  RetrievalCandidate candidate{.chunk = share_chunk(one), .score = 0.5};
  RetrievalCandidate other = RetrievalCandidate{};
  candidate.breakdown.insert_or_assign("bm25", 1.0);
  EXPECT_TRUE(other.breakdown.empty());
  EXPECT_TRUE(KnowledgeRetrievalResult{}.metadata.empty());
}

TEST(KnowledgeRecords, CandidatesShowTheChunkTheyShareAndEditACopy) {
  const KnowledgeChunk chunk{.id = "c1", .content = "tea", .metadata = Value{{"lang", "en"}}};
  RetrievalCandidate held{.chunk = share_chunk(chunk), .score = 0.5};
  RetrievalCandidate other = held;
  // Forms and equality read the chunk, never the pointer, and a default candidate has one.
  EXPECT_EQ(host::to_value(held)["chunk"], host::to_value(chunk));
  EXPECT_TRUE(host::record_repr(RetrievalCandidate{})
                  .starts_with("RetrievalCandidate(chunk=KnowledgeChunk(id='', content=''"));
  RetrievalCandidate twin = held;
  twin.chunk = share_chunk(chunk);
  EXPECT_EQ(held, twin);
  edit_chunk(other, [](KnowledgeChunk& c) { c.content = "green tea"; });
  EXPECT_EQ(held.chunk->content, "tea");
  EXPECT_EQ(other.chunk->content, "green tea");
  EXPECT_NE(held, other);
}

TEST(KnowledgeRecords, EnumerationLookups) {
  EXPECT_EQ(host::to_string(ChunkStrategy::SEMANTIC),
            host::to_string(RetrievalStrategyType::SEMANTIC));
  EXPECT_EQ(host::parse<KnowledgeType>("custom"), KnowledgeType::CUSTOM);
  EXPECT_EQ(host::parse<ChunkStrategy>("markdown_header"), ChunkStrategy::MARKDOWN_HEADER);
  EXPECT_EQ(host::parse<CitationFormat>("custom"), CitationFormat::CUSTOM);
  EXPECT_EQ(host::parse<RetrievalStrategyType>("multi_hop"), RetrievalStrategyType::MULTI_HOP);
  EXPECT_THROW(host::parse<RetrievalStrategyType>("custom"), ValueError);
  EXPECT_EQ(host::members<ChunkStrategy>().size(), 5u);
  EXPECT_EQ(host::members<CitationFormat>().size(), 6u);
  EXPECT_EQ(PARENT_MARKER, "is_parent");
}

TEST(KnowledgeLifecycle, AllowsExactlyNineOfTheThirtySixMoves) {
  using S = KnowledgeSourceState;
  const std::vector<std::pair<S, S>> allowed = {
      {S::PENDING, S::INDEXING}, {S::INDEXING, S::READY}, {S::INDEXING, S::FAILED},
      {S::READY, S::INDEXING},   {S::READY, S::ARCHIVED}, {S::READY, S::DELETED},
      {S::FAILED, S::INDEXING},  {S::ARCHIVED, S::READY}, {S::ARCHIVED, S::DELETED}};
  int refused = 0;
  for (S from : host::members<S>()) {
    for (S to : host::members<S>()) {
      SCOPED_TRACE(host::to_string(from) + " -> " + host::to_string(to));
      const bool expected =
          std::find(allowed.begin(), allowed.end(), std::pair{from, to}) != allowed.end();
      if (expected) {
        EXPECT_NO_THROW(validate_state_transition(from, to));
      } else {
        EXPECT_THROW(validate_state_transition(from, to), InvalidStateTransitionError);
        ++refused;
      }
    }
  }
  EXPECT_EQ(refused, 27);
}

TEST(KnowledgeLifecycle, RefusalNamesBothStates) {
  try {
    validate_state_transition(KnowledgeSourceState::READY, KnowledgeSourceState::PENDING);
    FAIL();
  } catch (const KnowledgeError& e) {
    EXPECT_STREQ(e.what(), "Invalid state transition: ready \u2192 pending");
    EXPECT_EQ(e.code(), "INVALID_STATE_TRANSITION");
    EXPECT_EQ(e.details(), (Value{{"from_state", "ready"}, {"to_state", "pending"}}));
  }
}

TEST(KnowledgeErrors, MessagesCodesAndDetails) {
  struct Case {
    std::function<void()> raise;
    std::string message, code;
    Value details;
  };
  const std::vector<Case> cases = {
      {[] { throw KnowledgeSourceNotFoundError("doc-7"); }, "Knowledge source 'doc-7' not found",
       "KNOWLEDGE_SOURCE_NOT_FOUND", Value{{"source_id", "doc-7"}}},
      {[] { throw KnowledgeSourceNotFoundError("it's"); }, "Knowledge source 'it's' not found",
       "KNOWLEDGE_SOURCE_NOT_FOUND", Value{{"source_id", "it's"}}},
      {[] { throw KnowledgeStrategyNotFoundError("hybrid"); },
       "Retrieval strategy 'hybrid' not found", "KNOWLEDGE_STRATEGY_NOT_FOUND",
       Value{{"strategy", "hybrid"}}},
      {[] { throw KnowledgeTokenBudgetExceeded(950, 800); },
       "Token budget exceeded: requested 950, budget 800", "KNOWLEDGE_TOKEN_BUDGET_EXCEEDED",
       Value{{"requested", 950}, {"budget", 800}}},
      {[] { throw KnowledgeRetrievalError("boom"); }, "boom", "UNKNOWN_ERROR", Value::object()},
      {[] { throw KnowledgeIngestError("bad", "INGEST_X"); }, "bad", "INGEST_X", Value::object()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      c.raise();
      FAIL();
    } catch (const ValueError&) {
      FAIL() << "a knowledge error is no ValueError";
    } catch (const KorvelError& e) {
      EXPECT_NE(dynamic_cast<const KnowledgeError*>(&e), nullptr);
      EXPECT_EQ(e.what(), c.message);
      EXPECT_EQ(e.code(), c.code);
      EXPECT_EQ(e.details().dump(), c.details.dump());  // key order counts here
    }
  }
}

struct NamedEmbedder : EmbeddingContract {
  explicit NamedEmbedder(std::string n) : n(std::move(n)) {}
  std::string name() const override { return n; }
  std::int64_t dimensions() const override { return 2; }
  async::Task<EmbeddingResult> embed(std::vector<std::string>) override {
    co_return EmbeddingResult{.vectors = {{1, 0}}, .model = n, .dimensions = 2};
  }
  async::Task<std::vector<double>> embed_single(std::string) override { co_return {1, 0}; }
  std::string n;
};

struct NamedRetriever : RetrieverContract {
  explicit NamedRetriever(std::string n) : n(std::move(n)) {}
  std::string name() const override { return n; }
  async::Task<RetrievalResponse> retrieve(RetrievalRequest request) override {
    co_return RetrievalResponse{.strategy_used = n + ":" + request.query};
  }
  std::string n;
};

TEST(KnowledgeRegistriesByName, OrderOverwriteAndMisses) {
  EmbeddingRegistry embedders;
  EXPECT_EQ(embedders.default_(), nullptr);
  auto a1 = std::make_shared<NamedEmbedder>("A");
  auto a2 = std::make_shared<NamedEmbedder>("A");
  embedders.register_(a1);
  embedders.register_(std::make_shared<NamedEmbedder>("B"));
  embedders.register_(a2);
  EXPECT_EQ(embedders.all().keys(), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(embedders.get("A"), a2);
  EXPECT_EQ(embedders.default_(), a2);
  auto copy = embedders.all();
  copy.erase("A");
  EXPECT_EQ(embedders.all().size(), 2u);
  try {
    embedders.get("x");
    FAIL();
  } catch (const KeyError& e) {
    EXPECT_STREQ(e.what(), "Embedding provider not found: x");
  }
  EXPECT_EQ(async::run(a2->embed({"t"})).tokens_used, 0);

  RetrieverRegistry retrievers;
  EXPECT_FALSE(retrievers.contains("B"));
  auto b2 = std::make_shared<NamedRetriever>("B");
  retrievers.register_(std::make_shared<NamedRetriever>("B"));
  retrievers.register_(std::make_shared<NamedRetriever>("A"));
  retrievers.register_(b2);
  EXPECT_EQ(retrievers.all().keys(), (std::vector<std::string>{"B", "A"}));
  EXPECT_EQ(retrievers.get("B"), b2);
  EXPECT_FALSE(b2->supports_embedding());
  EXPECT_EQ(async::run(b2->retrieve({.query = "q"})).strategy_used, "B:q");
  try {
    retrievers.get("zz");
    FAIL();
  } catch (const KeyError& e) {
    EXPECT_STREQ(e.what(), "Retriever not found: zz");
  }
  EXPECT_THROW(retrievers.register_(nullptr), TypeError);
  EXPECT_THROW(embedders.register_(nullptr), TypeError);

  RetrievalRequest request{.query = "q"};
  RetrievalRequest other{.query = "q"};
  request.filters["a"] = 1;
  EXPECT_TRUE(other.filters.empty());
  EXPECT_EQ(request.top_k, 10);
}

struct NoopPipeline : pipeline::KnowledgePipeline {
  async::Task<pipeline::PipelineResult> execute(std::any) override {
    co_return pipeline::PipelineResult::ok(Value(1));
  }
};

TEST(KnowledgePipelineRegistry, AnswersNullForMissingAndKeepsFirstOrder) {
  using pipeline::KnowledgeOperation;
  pipeline::KnowledgePipelineRegistry registry;
  EXPECT_TRUE(registry.list().empty());
  EXPECT_FALSE(registry.contains(KnowledgeOperation::SEARCH));
  EXPECT_EQ(registry.get(KnowledgeOperation::SEARCH), nullptr);
  auto second = std::make_shared<NoopPipeline>();
  registry.register_(KnowledgeOperation::SEARCH, std::make_shared<NoopPipeline>());
  registry.register_(KnowledgeOperation::INGEST, second);
  registry.register_(KnowledgeOperation::SEARCH, second);
  EXPECT_EQ(registry.list(), (std::vector<KnowledgeOperation>{KnowledgeOperation::SEARCH,
                                                              KnowledgeOperation::INGEST}));
  EXPECT_EQ(registry.get(KnowledgeOperation::SEARCH), second);
  EXPECT_THROW(registry.register_(KnowledgeOperation::DELETE, nullptr), TypeError);
}

TEST(KnowledgePipelineResult, ExtrasGoToMetadataOnly) {
  using pipeline::PipelineResult;
  PipelineResult five = PipelineResult::ok(Value(5), Value{{"latency_ms", 12.5}});
  EXPECT_TRUE(five.success);
  EXPECT_EQ(five.data, Value(5));
  EXPECT_FALSE(five.error);
  EXPECT_EQ(five.latency_ms, 0.0);
  EXPECT_EQ(five.metadata, (Value{{"latency_ms", 12.5}}));
  PipelineResult failed = PipelineResult::fail("gone", Value{{"source_id", "d1"}});
  EXPECT_FALSE(failed.success);
  EXPECT_TRUE(failed.data.is_null());
  EXPECT_EQ(failed.error, "gone");
  EXPECT_EQ(failed.metadata, (Value{{"source_id", "d1"}}));
  PipelineResult plain = PipelineResult::ok(Value("x"));
  PipelineResult again = PipelineResult::ok(Value("x"));
  plain.metadata["k"] = 1;
  EXPECT_TRUE(again.metadata.empty());
}

}  // namespace
}  // namespace korvel::runtime::knowledge
