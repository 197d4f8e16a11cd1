#include "korvel/interfaces/rag/adapters/knowledge.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/embedding/tfidf.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/runtime/knowledge.hpp"

namespace korvel::interfaces::rag::adapters {
namespace {

using runtime::knowledge::RagChunk;
using runtime::planning::retrieval::ProviderPlan;

// An engine that declares which options it takes and records every read.
class ScriptedEngine : public RagChunkEngine {
 public:
  ScriptedEngine(bool tenant, bool budget) : tenant_(tenant), budget_(budget) {}

  async::Task<std::vector<RagChunk>> rag_chunks(std::string query,
                                                RagChunkRequest request) override {
    reads.emplace_back(std::move(query), std::move(request));
    co_return answer;
  }
  bool accepts_tenant() const override {
    ++tenant_asked;
    return tenant_;
  }
  bool accepts_budget() const override {
    ++budget_asked;
    return budget_;
  }

  std::vector<RagChunk> answer;
  std::vector<std::pair<std::string, RagChunkRequest>> reads;
  mutable int tenant_asked = 0;
  mutable int budget_asked = 0;

 private:
  bool tenant_;
  bool budget_;
};

std::vector<CandidatePtr> retrieve(KnowledgeRetrieverAdapter& adapter, ProviderPlan plan) {
  return async::run(adapter.retrieve(std::move(plan)));
}

TEST(RagKnowledgeAdapter, PassesWhatTheEngineTakesDropsABudgetAndRefusesAnUnscopedRead) {
  struct Case {
    const char* name;
    bool tenant;  // what the engine declares
    bool budget;
    std::optional<std::string> plan_tenant;
    std::optional<std::int64_t> plan_budget;
    bool refused;
    std::optional<std::string> read_tenant;
    std::optional<std::int64_t> read_budget;
  };
  const Case cases[] = {
      {"both, plan with both", true, true, "acme", 0, false, "acme", 0},
      {"both, plain plan", true, true, std::nullopt, std::nullopt, false, std::nullopt,
       std::nullopt},
      {"an empty tenant is a tenant", true, true, "", std::nullopt, false, "", std::nullopt},
      {"tenant only: the budget is dropped", true, false, "acme", 300, false, "acme", std::nullopt},
      {"neither: a budget alone is dropped", false, false, std::nullopt, 300, false, std::nullopt,
       std::nullopt},
      {"neither: a tenant is refused", false, false, "acme", 300, true, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto engine = std::make_shared<ScriptedEngine>(c.tenant, c.budget);
    KnowledgeRetrieverAdapter adapter(engine);
    const ProviderPlan plan{.provider_id = "knowledge",
                            .query = "solar",
                            .top_k = 7,
                            .tenant = c.plan_tenant,
                            .budget = c.plan_budget};
    if (c.refused) {
      EXPECT_THROW(retrieve(adapter, plan), TenantUnsupportedByEngineError);
      EXPECT_TRUE(engine->reads.empty());  // refused before the engine is called
      continue;
    }
    EXPECT_TRUE(retrieve(adapter, plan).empty());
    ASSERT_EQ(engine->reads.size(), 1u);
    EXPECT_EQ(engine->reads[0].first, "solar");
    EXPECT_EQ(engine->reads[0].second.k, 7);
    EXPECT_EQ(engine->reads[0].second.tenant, c.read_tenant);
    EXPECT_EQ(engine->reads[0].second.budget, c.read_budget);
    // Each option is asked about only when a plan carries it.
    EXPECT_EQ(engine->tenant_asked, c.plan_tenant ? 1 : 0);
    EXPECT_EQ(engine->budget_asked, c.plan_budget ? 1 : 0);
  }
}

TEST(RagKnowledgeAdapter, AnEngineThatCannotScopeFailsEveryTenantReadAskingOnce) {
  auto engine = std::make_shared<ScriptedEngine>(false, false);
  KnowledgeRetrieverAdapter adapter(engine);
  const ProviderPlan scoped{.provider_id = "knowledge", .query = "q", .tenant = "acme"};
  try {
    retrieve(adapter, scoped);
    ADD_FAILURE() << "the unscoped read went through";
  } catch (const TypeError& error) {  // a kind of TypeError
    EXPECT_STREQ(error.what(),
                 "tenant='acme' was requested but ScriptedEngine.rag_chunks does not accept a "
                 "`tenant` argument, so the read cannot be scoped. Returning unscoped results "
                 "would answer from the wrong namespace, and returning none would look like "
                 "'no match'.");
  }
  EXPECT_THROW(retrieve(adapter, scoped), TenantUnsupportedByEngineError);
  EXPECT_EQ(engine->tenant_asked, 1);
  EXPECT_TRUE(retrieve(adapter, {.provider_id = "knowledge", .query = "q"}).empty());
  EXPECT_EQ(engine->reads.size(), 1u);
  EXPECT_EQ(adapter.provider_id(), "knowledge");
}

TEST(RagKnowledgeAdapter, EachChunkBecomesACandidateKeyedByItsChunkId) {
  auto engine = std::make_shared<ScriptedEngine>(true, true);
  engine->answer = {RagChunk{.text = "Solar panels",
                             .score = 0.5,
                             .chunk_id = "c1",
                             .document_id = "s1",
                             .metadata = {{"lang", "en"}, {"document_id", "theirs"}}},
                    RagChunk{.text = "Wind", .score = -2.0, .chunk_id = "c2", .document_id = "s2"}};
  KnowledgeRetrieverAdapter adapter(engine);
  const auto found = retrieve(adapter, {.provider_id = "knowledge", .query = "energy"});
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(*found[0],
            (RetrievalCandidate{
                .content = "Solar panels",
                .score = 0.5,
                .source_id = "knowledge",
                .document_id = "c1",
                .metadata = {{"chunk_id", "c1"}, {"document_id", "theirs"}, {"lang", "en"}}}));
  // The chunk's own entry replaces the adapter's in its place.
  EXPECT_EQ(found[0]->metadata.begin().key(), "chunk_id");
  EXPECT_EQ(std::next(found[0]->metadata.begin()).value(), "theirs");
  EXPECT_EQ(found[1]->metadata, (Value{{"chunk_id", "c2"}, {"document_id", "s2"}}));
  EXPECT_EQ(found[1]->score, -2.0);

  engine->answer = {RagChunk{.text = "x", .chunk_id = "c3", .metadata = "not a map"}};
  EXPECT_THROW(retrieve(adapter, {.provider_id = "knowledge", .query = "energy"}), TypeError);
}

// The knowledge runtime behind the bridge: its tenants stay apart through the adapter.
TEST(RagKnowledgeAdapter, TheKnowledgeRuntimeAnswersEachTenantFromItsOwnSources) {
  namespace knowledge = runtime::knowledge;
  auto storage = std::make_shared<knowledge::StorageRegistry>();
  storage->register_("metadata", std::make_shared<knowledge::InMemoryMetadataStore>());
  storage->register_("content", std::make_shared<knowledge::InMemoryContentStore>());
  storage->register_("vector", std::make_shared<knowledge::InMemoryVectorStore>());
  storage->register_("binary", std::make_shared<knowledge::InMemoryBinaryStore>());
  auto runtime = std::make_shared<knowledge::KnowledgeRuntime>(knowledge::KnowledgeRuntimeOptions{
      .storage_registry = storage, .embedder = std::make_shared<embedding::TFIDFEmbedding>(64)});
  const auto doc = [](const char* id, const char* content) {
    return Value{{"id", id}, {"content", content}};
  };
  async::run(runtime->ingest({.documents = {doc("d1", "Green tea is brewed from leaves."),
                                            doc("d2", "Black coffee is roasted.")},
                              .source_id = "drinks"}));
  async::run(runtime->ingest({.documents = {doc("n1", "Tea for the acme office.")},
                              .source_id = "notes",
                              .tenant = "acme"}));
  KnowledgeRetrieverAdapter adapter(std::make_shared<KnowledgeRuntimeEngine>(runtime));

  const auto acme = retrieve(
      adapter, {.provider_id = "knowledge", .query = "tea", .tenant = "acme", .budget = 500});
  ASSERT_EQ(acme.size(), 1u);
  EXPECT_EQ(acme[0]->content, "Tea for the acme office.");
  EXPECT_EQ(acme[0]->document_id, "notes:n1:0");
  EXPECT_EQ(acme[0]->metadata["document_id"], "notes");  // the chunk's source
  const auto shared = retrieve(adapter, {.provider_id = "knowledge", .query = "tea", .top_k = 1});
  ASSERT_EQ(shared.size(), 1u);
  EXPECT_EQ(shared[0]->document_id, "drinks:d1:0");
  EXPECT_THROW(KnowledgeRuntimeEngine(nullptr), TypeError);
}

}  // namespace
}  // namespace korvel::interfaces::rag::adapters
