#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>

#include "korvel/async/run.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/runtime/knowledge/retrieval.hpp"
#include "korvel/runtime/knowledge/storage_impl.hpp"

namespace korvel::runtime::knowledge {
namespace {

using contracts::KnowledgeChunk;
using contracts::KnowledgeSource;
using contracts::RetrievalCandidate;
using Ids = std::vector<std::string>;

std::vector<std::string> ids_of(const std::vector<RetrievalCandidate>& found) {
  Ids ids;
  for (const auto& candidate : found) ids.push_back(candidate.chunk->id);
  return ids;
}

// A content store that keeps no keyword index: the keyword retriever scans its chunks.
class UnindexedContent : public InMemoryContentStore {
 public:
  const BM25Index* bm25_index_for(const std::optional<std::string>&) const override {
    return nullptr;
  }
};

class RetrievalTest : public ::testing::Test {
 protected:
  void SetUp() override { rebuild(std::make_shared<InMemoryContentStore>()); }
  void rebuild(std::shared_ptr<InMemoryContentStore> store) {
    content = std::move(store);
    vectors = std::make_shared<InMemoryVectorStore>();
    storage = std::make_shared<StorageRegistry>();
    storage->register_("content", content);
    storage->register_("vector", vectors);
  }
  // Stores a chunk in the content store, and its vector when given one.
  void put(const std::string& id, const std::string& text, const std::string& source = "s1",
           Value metadata = Value::object(), std::optional<std::vector<double>> vector = {},
           std::optional<std::string> tenant = std::nullopt) {
    auto chunk =
        std::make_shared<const KnowledgeChunk>(KnowledgeChunk{.id = id,
                                                              .content = text,
                                                              .source_id = source,
                                                              .source_title = source + " title",
                                                              .metadata = std::move(metadata)});
    async::run(content->store(id, chunk, std::nullopt, tenant));
    if (vector) {
      async::run(vectors->store_vector(id, std::make_shared<const std::vector<double>>(*vector),
                                       chunk, tenant));
    }
  }
  std::vector<RetrievalCandidate> run(KnowledgeRetriever& retriever, const std::string& query,
                                      std::optional<std::vector<double>> embedding = {},
                                      std::vector<KnowledgeSource> sources = {},
                                      std::int64_t max_chunks = 10, double threshold = 0.0,
                                      std::optional<Value> filters = {},
                                      std::optional<std::string> tenant = {}) {
    return async::run(retriever.retrieve(query, std::move(embedding), std::move(sources),
                                         max_chunks, threshold, std::move(filters),
                                         std::move(tenant)));
  }

  std::shared_ptr<InMemoryContentStore> content;
  std::shared_ptr<InMemoryVectorStore> vectors;
  std::shared_ptr<StorageRegistry> storage;
};

// The BM25 score of every listed chunk recomputed from its text alone.
std::map<std::string, double> brute_bm25(
    const std::vector<std::pair<std::string, std::string>>& docs, const std::string& query) {
  std::vector<std::vector<std::string>> tokens;
  double total = 0;
  for (const auto& [id, text] : docs) {
    tokens.push_back(tokenize(text));
    total += static_cast<double>(tokens.back().size());
  }
  const auto n = static_cast<std::int64_t>(docs.size());
  std::map<std::string, double> scores;
  for (std::size_t i = 0; i < docs.size(); ++i) {
    double score = 0;
    for (const std::string& term : tokenize(query)) {
      std::int64_t df = 0;
      for (const auto& doc : tokens) df += std::count(doc.begin(), doc.end(), term) > 0;
      const auto tf = std::count(tokens[i].begin(), tokens[i].end(), term);
      if (tf == 0) continue;
      score += bm25_term_score(tf, df, n, static_cast<std::int64_t>(tokens[i].size()),
                               total / static_cast<double>(n));
    }
    if (score > 0) scores[docs[i].first] = score;
  }
  return scores;
}

TEST_F(RetrievalTest, SemanticRanksOverFetchesAndHoldsTheThreshold) {
  put("a", "alpha", "s1", Value::object(), std::vector<double>{1, 0});
  put("b", "beta", "s1", Value::object(), std::vector<double>{0.6, 0.8});
  put("c", "gamma", "s2", Value::object(), std::vector<double>{0, 1});
  put("gone", "x", "s1", Value{{"is_deleted", true}}, std::vector<double>{1, 0});
  put("parent", "x", "s1", Value{{"is_parent", 1}}, std::vector<double>{1, 0});
  SemanticRetriever semantic(storage);

  const auto found = run(semantic, "q", std::vector<double>{1, 0}, {}, 10, 0.6);
  EXPECT_EQ(ids_of(found), (Ids{"a", "b"}));  // 0.6 passes, 0.0 does not; hidden chunks dropped
  EXPECT_EQ(found[1].score, 0.6);
  EXPECT_EQ(found[1].strategy, "semantic");
  EXPECT_EQ(found[1].breakdown.size(), 1u);
  EXPECT_EQ(*found[1].breakdown.get("embedding"), 0.6);
  EXPECT_EQ(found[1].source.provider, "unknown");  // synthesised: no source was requested
  EXPECT_EQ(found[1].source.title, "s1 title");

  const KnowledgeSource s2{.id = "s2", .title = "Second"};
  const auto only_s2 = run(semantic, "q", std::vector<double>{0, 1}, {s2}, 10, 0.0);
  EXPECT_EQ(ids_of(only_s2), (Ids{"c"}));
  EXPECT_EQ(only_s2[0].source.title, "Second");

  // max_chunks 2 asks for 8 hits: the hidden ones rank second and third and "b" fills the place.
  EXPECT_EQ(ids_of(run(semantic, "q", std::vector<double>{1, 0}, {}, 2, 0.0)), (Ids{"a", "b"}));
  EXPECT_TRUE(run(semantic, "q", std::vector<double>{1, 0}, {}, 0, 0.0).empty());
  EXPECT_TRUE(run(semantic, "q", std::vector<double>{}, {}, 10, 0.0).empty());
  EXPECT_TRUE(run(semantic, "q", std::nullopt).empty());
  SemanticRetriever bare;
  EXPECT_TRUE(run(bare, "q", std::vector<double>{1, 0}).empty());
  EXPECT_THROW(run(semantic, "q", std::vector<double>{1, 0}, {}, -1), ValueError);
}

TEST_F(RetrievalTest, SemanticTakesTheContentChunkForANonChunkPayload) {
  put("a", "alpha");
  async::run(vectors->store_vector(
      "a", std::make_shared<const std::vector<double>>(std::vector<double>{1, 0}), Value("payload"),
      std::nullopt));
  async::run(vectors->store_vector(
      "ghost", std::make_shared<const std::vector<double>>(std::vector<double>{1, 0}),
      Value("payload"), std::nullopt));
  SemanticRetriever semantic(storage);
  const auto found = run(semantic, "q", std::vector<double>{1, 0});
  EXPECT_EQ(ids_of(found), (Ids{"a"}));
  EXPECT_EQ(found[0].chunk->content, "alpha");
  // A filter is applied to the chunk's own metadata as well.
  EXPECT_TRUE(
      run(semantic, "q", std::vector<double>{1, 0}, {}, 10, 0, Value{{"lang", "en"}}).empty());
}

TEST_F(RetrievalTest, KeywordWorkedScoresAndTies) {
  KeywordRetriever keyword(storage);
  put("one", "tea");
  EXPECT_NEAR(run(keyword, "tea")[0].score, std::log(4.0 / 3.0), 1e-12);
  EXPECT_NEAR(run(keyword, "Tea TEA")[0].score, 2 * std::log(4.0 / 3.0), 1e-12);
  EXPECT_TRUE(run(keyword, " ?! ").empty());

  rebuild(std::make_shared<InMemoryContentStore>());
  KeywordRetriever fresh(storage);
  put("long", "tea tea x y");
  put("short", "a b");
  const auto found = run(fresh, "tea", std::vector<double>{1}, {}, 10, 0.99);
  ASSERT_EQ(ids_of(found), (Ids{"long"}));  // neither embedding nor threshold counts
  EXPECT_NEAR(found[0].score, std::log(2.0) * 2 * 2.5 / (2 + 1.5 * 1.25), 1e-12);
  EXPECT_EQ(found[0].strategy, "keyword");
  EXPECT_EQ(*found[0].breakdown.get("keyword"), found[0].score);

  put("twin-b", "green cup");
  put("twin-a", "green cup");
  put("twin-b", "green cup");  // stored again: keeps its place in the index
  EXPECT_EQ(ids_of(run(fresh, "green")), (Ids{"twin-b", "twin-a"}));
  EXPECT_EQ(ids_of(run(fresh, "green", {}, {}, 1)), (Ids{"twin-b"}));
  EXPECT_TRUE(run(fresh, "green", {}, {}, 0).empty());
  EXPECT_THROW(run(fresh, "green", {}, {}, -1), ValueError);
}

TEST_F(RetrievalTest, KeywordStatisticsMatchABruteRecomputation) {
  const std::vector<std::tuple<std::string, std::string, std::string, std::string>> corpus = {
      {"c1", "green tea and black tea", "s1", "en"},
      {"c2", "tea leaves grow green", "s1", "de"},
      {"c3", "coffee beans", "s1", "en"},
      {"c4", "green green green", "s2", "en"},
      {"c5", "a cup of tea with milk", "s2", "de"},
      {"c6", "tea", "s3", "en"}};
  const std::string query = "green tea tea";
  struct Case {
    const char* name;
    std::vector<std::string> sources;
    std::optional<Value> filters;
  };
  const std::vector<Case> cases = {
      {"whole index", {}, std::nullopt},
      {"sources covering the corpus", {"s1", "s2", "s3", "s9"}, std::nullopt},
      {"one source", {"s1"}, std::nullopt},
      {"two sources", {"s2", "s3"}, std::nullopt},
      {"filter without sources", {}, Value{{"lang", "en"}}},
      {"filter and source", {"s1"}, Value{{"lang", "de"}}},
  };
  for (const bool indexed : {true, false}) {
    rebuild(indexed ? std::make_shared<InMemoryContentStore>()
                    : std::make_shared<UnindexedContent>());
    for (const auto& [id, text, source, lang] : corpus)
      put(id, text, source, Value{{"lang", lang}});
    put("deleted", "green tea", "s1", Value{{"lang", "en"}, {"is_deleted", true}});
    KeywordRetriever keyword(storage);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (indexed ? " (index)" : " (scan)"));
      std::vector<KnowledgeSource> sources;
      for (const auto& id : c.sources) sources.push_back({.id = id});
      std::vector<std::pair<std::string, std::string>> listed;
      for (const auto& [id, text, source, lang] : corpus) {
        const bool in_sources =
            c.sources.empty() || std::count(c.sources.begin(), c.sources.end(), source) > 0;
        const bool in_filter = !c.filters || lang == (*c.filters)["lang"].get<std::string>();
        if (in_sources && in_filter) listed.emplace_back(id, text);
      }
      const std::map<std::string, double> expected = brute_bm25(listed, query);
      const auto found = run(keyword, query, {}, sources, 10, 0.0, c.filters);
      ASSERT_EQ(found.size(), expected.size());
      for (std::size_t i = 0; i < found.size(); ++i) {
        EXPECT_NEAR(found[i].score, expected.at(found[i].chunk->id), 1e-12) << found[i].chunk->id;
        if (i > 0) EXPECT_GE(found[i - 1].score, found[i].score);
      }
    }
  }
}

TEST_F(RetrievalTest, TenantsAndMissingStoresKeepApart) {
  put("mine", "shared words", "s1", Value::object(), std::vector<double>{1, 0}, "acme");
  put("theirs", "shared words", "s1", Value::object(), std::vector<double>{1, 0}, "beta");
  HybridRetriever hybrid(storage);
  EXPECT_EQ(ids_of(run(hybrid, "shared", std::vector<double>{1, 0}, {}, 10, 0, {}, "acme")),
            (Ids{"mine"}));
  EXPECT_TRUE(run(hybrid, "shared", std::vector<double>{1, 0}).empty());  // the default namespace
  EXPECT_TRUE(
      run(hybrid, "shared", std::vector<double>{1, 0}, {{.id = "s1"}}, 10, 0, {}, "gamma").empty());
  auto bare = std::make_shared<StorageRegistry>();
  KeywordRetriever keyword(bare);
  SemanticRetriever semantic(bare);
  EXPECT_TRUE(run(keyword, "shared").empty());
  EXPECT_TRUE(run(semantic, "shared", std::vector<double>{1, 0}).empty());
  EXPECT_THROW(async::run(internal::list_chunks(bare, {}, std::nullopt, std::nullopt)), KeyError);
}

TEST_F(RetrievalTest, TheLargestCountMeansEveryMatch) {
  put("a", "shared alpha", "s1", Value::object(), std::vector<double>{1, 0});
  put("b", "shared beta", "s1", Value::object(), std::vector<double>{0.6, 0.8});
  SemanticRetriever semantic(storage);
  KeywordRetriever keyword(storage);
  HybridRetriever hybrid(storage);
  const std::int64_t all = std::numeric_limits<std::int64_t>::max();
  for (KnowledgeRetriever* retriever :
       std::initializer_list<KnowledgeRetriever*>{&semantic, &keyword, &hybrid}) {
    SCOPED_TRACE(retriever->name());
    EXPECT_EQ(ids_of(run(*retriever, "shared", std::vector<double>{1, 0}, {}, all)),
              (Ids{"a", "b"}));
  }
}

// A leg answering fixed candidates.
class FixedLeg : public KnowledgeRetriever {
 public:
  FixedLeg(std::string name, std::vector<std::string> ids) : name_(name), ids_(std::move(ids)) {}
  std::string name() const override { return name_; }
  int calls = 0;

 protected:
  async::Task<std::vector<RetrievalCandidate>> do_retrieve(
      std::string, std::optional<std::vector<double>>, std::vector<KnowledgeSource>, std::int64_t,
      double, std::optional<Value>, std::optional<std::string>) override {
    ++calls;
    std::vector<RetrievalCandidate> out;
    for (const auto& id : ids_) {
      RetrievalCandidate candidate{
          .chunk = contracts::share_chunk({.id = id}), .score = 0.9, .strategy = name_};
      candidate.source.id = name_;
      candidate.breakdown.insert_or_assign(name_ == "semantic" ? "embedding" : "keyword", 0.9);
      out.push_back(candidate);
    }
    co_return out;
  }

 private:
  std::string name_;
  std::vector<std::string> ids_;
};

TEST_F(RetrievalTest, HybridFusesByRankAndKeepsTheSemanticCandidate) {
  struct Case {
    Ids semantic, keyword;
    std::int64_t max_chunks;
    Ids expected;
    std::vector<std::string> strategies;
  };
  const std::vector<Case> cases = {
      {{"A", "B"}, {"B", "C"}, 10, {"B", "A", "C"}, {"rrf", "semantic", "keyword"}},
      {{"A", "B"}, {"B", "C"}, 2, {"B", "A"}, {"rrf", "semantic"}},
      {{"A"}, {"C"}, 10, {"A", "C"}, {"semantic", "keyword"}},
      {{}, {"C", "D"}, 10, {"C", "D"}, {"keyword", "keyword"}},
      {{}, {}, 10, {}, {}},
      {{"A"}, {"A"}, 0, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.semantic) + " + " +
                 ::testing::PrintToString(c.keyword));
    auto semantic = std::make_shared<FixedLeg>("semantic", c.semantic);
    auto keyword = std::make_shared<FixedLeg>("keyword", c.keyword);
    HybridRetriever hybrid(nullptr, semantic, keyword);
    const auto found = run(hybrid, "q", {}, {}, c.max_chunks);
    EXPECT_EQ(ids_of(found), c.expected);
    EXPECT_EQ(keyword->calls, 1);
    for (std::size_t i = 0; i < found.size(); ++i) {
      EXPECT_EQ(found[i].strategy, c.strategies[i]);
      if (found[i].chunk->id == "B") {
        EXPECT_NEAR(found[i].score, 1.0 / 61 + 1.0 / 62, 1e-15);
        EXPECT_EQ(found[i].source.id, "semantic");  // the semantic leg's candidate survives
        EXPECT_EQ(found[i].breakdown.size(), 2u);
      }
    }
    if (c.semantic.empty() && !found.empty()) EXPECT_EQ(found[1].score, 1.0 / 62);
  }
}

}  // namespace
}  // namespace korvel::runtime::knowledge
