#include <gtest/gtest.h>

#include <map>

#include "korvel/async/run.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/runtime/knowledge/graph_retrieval.hpp"
#include "support/log_records.hpp"
#include "support/scripted_provider.hpp"

namespace korvel::runtime::knowledge {
namespace {

using contracts::KnowledgeChunk;
using contracts::RetrievalCandidate;
using Ids = std::vector<std::string>;

class BaseLeg : public KnowledgeRetriever {
 public:
  std::string name() const override { return "hybrid"; }
  Ids ids;

 protected:
  async::Task<std::vector<RetrievalCandidate>> do_retrieve(
      std::string, std::optional<std::vector<double>>, std::vector<contracts::KnowledgeSource>,
      std::int64_t, double, std::optional<Value>, std::optional<std::string>) override {
    std::vector<RetrievalCandidate> out;
    for (const auto& id : ids) {
      RetrievalCandidate candidate{
          .chunk = contracts::share_chunk({.id = id}), .score = 0.7, .strategy = "hybrid"};
      candidate.breakdown.insert_or_assign("embedding", 0.7);
      out.push_back(candidate);
    }
    co_return out;
  }
};

class GraphRetrievalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    async::run([this]() -> async::Task<void> {
      for (const char* name : {"Ann", "Bob", "Cy"})
        co_await store->upsert_entity(name, "P", "acme");
      co_await store->upsert_relation("ann", "bob", "KNOWS", 1.0, "acme");
      co_await store->upsert_relation("bob", "cy", "KNOWS", 1.0, "acme");
      co_await store->add_membership("ann", "c-ann", "acme");
      co_await store->add_membership("bob", "c-bob", "acme");
      co_await store->add_membership("bob", "c-base", "acme");
      co_await store->add_membership("cy", "c-cy", "acme");
      co_await store->add_membership("cy", "c-elsewhere", "acme");
      co_await store->add_membership("cy", "c-deleted", "acme");
      co_await store->add_membership("cy", "c-other-source", "acme");
    }());
    chunks["acme"] = {
        {"c-ann", {.id = "c-ann", .source_id = "s1"}},
        {"c-bob", {.id = "c-bob", .source_id = "s1"}},
        {"c-base", {.id = "c-base", .source_id = "s1"}},
        {"c-cy", {.id = "c-cy", .source_id = "s1"}},
        {"c-deleted", {.id = "c-deleted", .source_id = "s1", .metadata = {{"is_deleted", true}}}},
        {"c-other-source", {.id = "c-other-source", .source_id = "s2"}}};
    chunks[""] = {{"c-elsewhere", {.id = "c-elsewhere", .source_id = "s1"}}};  // default namespace
    base->ids = {"c-x", "c-base"};
  }
  GraphRetriever make(std::optional<std::string> reply) {
    provider->replies.push_back(std::move(reply));  // one reply per retriever made
    return GraphRetriever(
        base, store, provider,
        [this](std::string id,
               std::optional<std::string> tenant) -> async::Task<std::optional<KnowledgeChunk>> {
          lookups.emplace_back(id, tenant.value_or(""));
          if (id == "c-boom") throw RuntimeError("lookup down");
          const auto& space = chunks[tenant.value_or("")];
          const auto found = space.find(id);
          if (found == space.end()) co_return std::nullopt;
          co_return found->second;
        });
  }
  std::vector<RetrievalCandidate> run(GraphRetriever& graph, std::int64_t max_chunks = 10) {
    return async::run(graph.retrieve("Who knows Ann?", std::nullopt, {{.id = "s1", .title = "S"}},
                                     max_chunks, 0.5, std::nullopt, "acme"));
  }
  static Ids ids_of(const std::vector<RetrievalCandidate>& found) {
    Ids out;
    for (const auto& candidate : found) out.push_back(candidate.chunk->id);
    return out;
  }

  std::shared_ptr<InMemoryGraphStore> store = std::make_shared<InMemoryGraphStore>();
  std::shared_ptr<BaseLeg> base = std::make_shared<BaseLeg>();
  std::shared_ptr<test_support::ScriptedProvider> provider =
      std::make_shared<test_support::ScriptedProvider>();
  std::map<std::string, std::map<std::string, KnowledgeChunk>> chunks;
  std::vector<std::pair<std::string, std::string>> lookups;
};

TEST_F(GraphRetrievalTest, FusesTheGraphLegWithTheBase) {
  GraphRetriever graph = make(R"({"entities": [{"name": " ann "}, {"name": "Nobody"}, "x"]})");
  const auto found = run(graph);
  // Graph scores: c-ann 1.0, c-bob and c-base 0.5, c-cy 0.25 (two hops); c-base is in both legs.
  EXPECT_EQ(ids_of(found), (Ids{"c-base", "c-x", "c-ann", "c-bob", "c-cy"}));
  EXPECT_NEAR(found[0].score, 1.0 / 62 + 1.0 / 63, 1e-15);
  EXPECT_EQ(found[0].strategy, "hybrid");  // the base leg's candidate survives
  EXPECT_EQ(found[0].breakdown.keys(), (Ids{"embedding", "graph"}));
  EXPECT_EQ(*found[0].breakdown.get("graph"), 0.5);
  EXPECT_EQ(found[2].strategy, "graph");
  EXPECT_EQ(found[2].source.title, "S");
  EXPECT_EQ(found[4].breakdown.keys(), Ids{"graph"});
  // Deleted, other-source and other-namespace chunks stay out; nothing is looked up twice.
  for (const auto& [id, tenant] : lookups) EXPECT_EQ(tenant, "acme") << id;
  EXPECT_NE(
      provider->prompts[0].find("Return ONLY valid JSON: {\"entities\":[{\"name\":\"...\"}]}"),
      std::string::npos);
  // The graph leg is cut to max_chunks before fusion: c-base falls behind.
  GraphRetriever two = make(R"({"entities":[{"name":"Ann"}]})");
  EXPECT_EQ(ids_of(run(two, 2)), (Ids{"c-x", "c-ann"}));
}

TEST_F(GraphRetrievalTest, AnswersTheBaseWhenTheGraphLegGivesNothing) {
  struct Case {
    const char* name;
    std::optional<std::string> reply;
    const char* warning;
  };
  const std::vector<Case> cases = {
      {"model offline", std::nullopt, "query entity extraction failed"},
      {"fenced reply", std::string("```{\"entities\":[{\"name\":\"Ann\"}]}```"), nullptr},
      {"no entity resolves", std::string(R"({"entities": [{"name": "Zed"}]})"), nullptr},
      {"not a list", std::string(R"({"entities": {"name": "Ann"}})"), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const logging::LogCapture capture;
    GraphRetriever graph = make(c.reply);
    const auto found = run(graph);
    EXPECT_EQ(ids_of(found), (Ids{"c-x", "c-base"}));
    EXPECT_EQ(found[0].score, 0.7);  // untouched
    const auto messages =
        test_support::messages_from(capture, "korvel.runtime.knowledge.graph_retrieval");
    EXPECT_EQ(messages, c.warning ? Ids{c.warning} : Ids{});
  }

  async::run(store->add_membership("ann", "c-boom", "acme"));
  const logging::LogCapture capture;
  GraphRetriever failing = make(std::string(R"({"entities": [{"name": "Ann"}]})"));
  EXPECT_EQ(ids_of(run(failing)), (Ids{"c-x", "c-base"}));
  EXPECT_EQ(test_support::messages_from(capture, "korvel.runtime.knowledge.graph_retrieval"),
            Ids{"graph leg failed; using base only"});
}

}  // namespace
}  // namespace korvel::runtime::knowledge
