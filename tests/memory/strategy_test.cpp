#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "korvel/async/run.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/memory/reranker.hpp"
#include "korvel/memory/strategy.hpp"
#include "support/retrieval_fakes.hpp"

namespace korvel::memory::strategy {
namespace {

using testing::day;
using testing::event;
using testing::FixedEmbedder;
using testing::ids_of;
using testing::ScriptedRepository;

// Weights under which a record's composite total is its importance (EVENT has no type boost).
const Value IMPORTANCE_ONLY = {{"entity_weight", 0.0},
                               {"concept_weight", 0.0},
                               {"keyword_weight", 0.0},
                               {"recency_weight", 0.0},
                               {"importance_weight", 1.0}};

std::vector<RetrievalResult> run(MemoryStrategy& strategy, const MemoryPlan& plan,
                                 ScriptedRepository& repository,
                                 const MemoryPolicy& policy = MemoryPolicy::for_tenant("t1")) {
  return async::run(strategy.retrieve(plan, policy, repository));
}

TEST(KeywordStrategy, KeepsTheBestAndHydratesOnlyThem) {
  for (const bool offer : {true, false}) {
    SCOPED_TRACE(offer ? "find_candidates" : "find");
    ScriptedRepository repository;
    repository.offer_candidates = offer;
    repository.found = {event("A", "green tea", day(3, 1), 0.8),
                        event("B", "green tea", day(5, 1), 0.5),
                        event("C", "green tea", day(1, 1), 0.8)};
    KeywordStrategy strategy;
    const MemoryPlan plan{.strategy = StrategyType::SUMMARY,
                          .query = "green tea",
                          .top_k = 2,
                          .metadata = {{"scoring_policy", IMPORTANCE_ONLY}}};
    const auto results = run(strategy, plan, repository);
    // Equal scores: the older record first.
    EXPECT_EQ(ids_of(results), (std::vector<std::string>{"C", "A"}));
    EXPECT_DOUBLE_EQ(results[0].score, 0.8);
    EXPECT_DOUBLE_EQ(results[0].breakdown.total, 0.8);
    EXPECT_EQ(results[0].strategy, StrategyType::SUMMARY);
    EXPECT_EQ(*results[1].entry, *repository.found[0]);
    EXPECT_EQ(repository.find_calls, offer ? 0 : 1);
    EXPECT_EQ(repository.candidate_calls, offer ? 1 : 0);
    EXPECT_EQ(repository.hydrated, (offer ? std::map<std::string, int>{{"A", 1}, {"C", 1}}
                                          : std::map<std::string, int>{}));
  }
}

TEST(KeywordStrategy, ScoresWithItsOwnWeightsUnlessThePlanBringsLearnedOnes) {
  ScriptedRepository repository;
  repository.found = {event("plain", "coffee beans", day(1, 1), 0.5),
                      event("match", "green tea leaves", day(1, 1), 0.1)};
  KeywordStrategy strategy;
  for (const Value& empty : {Value(), Value::object(), Value::array()}) {
    MemoryPlan plan{.query = "green tea"};
    if (!empty.is_null()) plan.metadata["scoring_policy"] = empty;
    EXPECT_EQ(ids_of(run(strategy, plan, repository)),
              (std::vector<std::string>{"match", "plain"}));
  }
  const MemoryPlan learned{.query = "green tea", .metadata = {{"scoring_policy", IMPORTANCE_ONLY}}};
  EXPECT_EQ(ids_of(run(strategy, learned, repository)),
            (std::vector<std::string>{"plain", "match"}));
  const MemoryPlan broken{.query = "tea", .metadata = {{"scoring_policy", 5}}};
  EXPECT_THROW(run(strategy, broken, repository), TypeError);
}

TEST(KeywordStrategy, BoundsAndEmptyAnswers) {
  ScriptedRepository repository;
  KeywordStrategy strategy;
  EXPECT_TRUE(run(strategy, {.query = "tea"}, repository).empty());
  repository.found = {event("a", "tea", day(1, 1)), event("b", "tea", day(1, 2))};
  EXPECT_TRUE(run(strategy, {.query = "tea", .top_k = 0}, repository).empty());
  EXPECT_EQ(run(strategy, {.query = "tea", .top_k = 1, .fetch_k = 5}, repository).size(), 2u);
  EXPECT_EQ(run(strategy, {.query = "tea", .top_k = std::nullopt}, repository).size(), 2u);
  EXPECT_EQ(repository.find_calls, 4);
  EXPECT_THROW(run(strategy, {.query = "tea", .top_k = -1}, repository), ValueError);
  EXPECT_THROW(run(strategy, {.query = "tea", .top_k = 3, .fetch_k = -2}, repository), ValueError);
  EXPECT_EQ(repository.find_calls, 4);
}

TEST(SemanticStrategy, VectorSearchTopUpAndFallback) {
  const auto r1 = event("r1", "", day(1, 1), 0, std::vector{1.0, 0.0});
  const auto r2 = event("r2", "", day(1, 1), 0, std::vector{0.0, 1.0});
  const auto r3 = event("r3", "", day(1, 1), 0, std::vector{-1.0, 0.0});
  const auto r4 = event("r4", "", day(1, 1));
  const auto r5 = event("r5", "", day(1, 1), 0, std::vector{1.0, 1.0});
  const auto r6 = event("r6", "", day(1, 1), 0, std::vector{1.0, 0.0, 0.0});
  using Records = std::vector<backend::RecordRef>;
  struct Case {
    const char* name;
    std::optional<Records> hits;
    Records found;
    MemoryPlan plan;
    bool unfitted;
    std::vector<std::string> ids;
    int find_calls;
  };
  const Case cases[] = {
      {"no vector search: every record ranked here",
       std::nullopt,
       {r4, r2, r1, r3, r5, r6},
       {.top_k = 10},
       false,
       {"r1", "r5", "r2", "r6", "r3", "r4"},
       1},
      {"no hits: every found record", Records{}, {r2, r1}, {.top_k = 10}, false, {"r1", "r2"}, 1},
      {"no hits under a minimum score",
       Records{},
       {r2, r1},
       {.top_k = 10, .min_score = 0.5},
       false,
       {},
       0},
      {"a zero minimum is none",
       Records{},
       {r1},
       {.top_k = 10, .min_score = 0.0},
       false,
       {"r1"},
       1},
      {"enough hits", Records{r5, r1}, {r2}, {.top_k = 2}, false, {"r1", "r5"}, 0},
      {"short hits topped up once each",
       Records{r5},
       {r1, r5, r2, r2},
       {.top_k = 5},
       false,
       {"r1", "r5", "r2", "r2"},
       1},
      {"the bound without rerank is top_k, the cut effective_k",
       Records{r5, r1},
       {r2},
       {.top_k = 1, .rerank = false, .fetch_k = 5},
       false,
       {"r1", "r5"},
       0},
      {"an unfitted embedder: find order, all unscored",
       std::nullopt,
       {r2, r1},
       {.top_k = 1},
       true,
       {"r2"},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedRepository repository;
    repository.hits = c.hits;
    repository.found = c.found;
    auto embedder = std::make_shared<FixedEmbedder>(std::vector{1.0, 0.0}, c.unfitted);
    SemanticStrategy strategy(embedder);
    const auto results = run(strategy, c.plan, repository);
    EXPECT_EQ(ids_of(results), c.ids);
    EXPECT_EQ(repository.find_calls, c.find_calls);
    EXPECT_EQ(repository.search_calls, c.unfitted ? 0 : 1);
    for (const auto& r : results) {
      EXPECT_EQ(r.breakdown.embedding, r.score);
      EXPECT_EQ(r.breakdown.total, r.score);
      if (c.unfitted) EXPECT_EQ(r.score, 0.0);
    }
  }
  ScriptedRepository repository;
  repository.found = {r1, r3, r4};
  SemanticStrategy strategy(std::make_shared<FixedEmbedder>(std::vector{1.0, 0.0}));
  const auto results = run(strategy, {.top_k = 10}, repository);
  // A negative cosine still ranks above a record without an embedding.
  EXPECT_EQ(results[1].score, -1.0);
  EXPECT_DOUBLE_EQ(run(strategy, {.top_k = 10}, repository)[0].score, 1.0);
}

TEST(HybridStrategy, BlendsCompositeAndCosine) {
  const auto x = event("x", "", day(1, 1), 0.6, std::vector{0.2, std::sqrt(0.96)});
  ScriptedRepository repository;
  repository.found = {x};
  HybridStrategy hybrid(std::make_shared<FixedEmbedder>(std::vector{1.0, 0.0}));
  const MemoryPlan plan{.metadata = {{"scoring_policy", IMPORTANCE_ONLY}}};
  const auto blended = run(hybrid, plan, repository);
  ASSERT_EQ(blended.size(), 1u);
  EXPECT_NEAR(blended[0].score, 0.4, 1e-12);
  EXPECT_EQ(blended[0].breakdown.total, blended[0].score);
  EXPECT_NEAR(blended[0].breakdown.embedding, 0.2, 1e-12);
  EXPECT_EQ(blended[0].breakdown.weights, (WeightMap{{"keyword", 0.5}, {"semantic", 0.5}}));

  // p wins on importance, q on similarity; q is a vector hit that find missed.
  const auto p = event("p", "", day(1, 1), 0.9, std::vector{0.0, 1.0});
  const auto q = event("q", "", day(1, 1), 0.1, std::vector{1.0, 0.0});
  for (const double w : {0.0, 1.0}) {
    SCOPED_TRACE(w);
    ScriptedRepository legs;
    legs.found = {p};
    legs.hits = std::vector{q, p, q};
    HybridStrategy strategy(std::make_shared<FixedEmbedder>(std::vector{1.0, 0.0}), std::nullopt,
                            w);
    const auto results = run(strategy, plan, legs);
    EXPECT_EQ(ids_of(results),
              (w == 0.0 ? std::vector<std::string>{"p", "q"} : std::vector<std::string>{"q", "p"}));
    EXPECT_EQ(results[0].breakdown.weights, (WeightMap{{"keyword", 1.0 - w}, {"semantic", w}}));
    EXPECT_EQ(legs.find_calls, 1);
  }

  // No query vector: no vector search, the keyword share alone.
  ScriptedRepository unfitted;
  unfitted.found = {p};
  HybridStrategy strategy(std::make_shared<FixedEmbedder>(std::vector{1.0, 0.0}, true));
  const auto results = run(strategy, plan, unfitted);
  EXPECT_EQ(unfitted.search_calls, 0);
  EXPECT_DOUBLE_EQ(results[0].score, 0.45);
  EXPECT_EQ(results[0].breakdown.embedding, 0.0);
}

TEST(RRFStrategy, FusesKeywordAndSemanticRanks) {
  const auto x = event("x", "hot tea", day(1, 1), 0, std::vector{1.0, 0.0});
  const auto y = event("y", "coffee", day(1, 1), 0, std::vector{0.0, 1.0});
  const auto z = event("z", "tea", day(1, 1), 0, std::vector{0.6, 0.8});
  struct Case {
    const char* name;
    std::optional<std::vector<backend::RecordRef>> hits;
    std::vector<std::string> ids;
    std::vector<double> scores;
    std::vector<std::pair<double, double>> ranks;  // keyword, semantic
  };
  const Case cases[] = {
      {"hits ranked by the repository",
       std::vector{x, x, z},
       {"x", "z", "y"},
       {2.0 / 61, 1.0 / 62 + 1.0 / 63, 0.0},
       {{1, 1}, {2, 3}, {0, 0}}},
      {"ranks from local cosines",
       std::nullopt,
       {"x", "z", "y"},
       {2.0 / 61, 1.0 / 62 + 1.0 / 62, 1.0 / 63},
       {{1, 1}, {2, 2}, {0, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedRepository repository;
    repository.found = {x, y, z};
    repository.hits = c.hits;
    RRFStrategy strategy(std::make_shared<FixedEmbedder>(std::vector{1.0, 0.0}));
    const auto results = run(strategy, {.query = "tea"}, repository);
    EXPECT_EQ(ids_of(results), c.ids);
    for (std::size_t i = 0; i < results.size(); ++i) {
      EXPECT_DOUBLE_EQ(results[i].score, c.scores[i]);
      EXPECT_EQ(results[i].breakdown.total, results[i].score);
      EXPECT_EQ(results[i].breakdown.weights, (WeightMap{{"rrf_k", 60.0},
                                                         {"keyword_rank", c.ranks[i].first},
                                                         {"semantic_rank", c.ranks[i].second}}));
    }
    // The cosine is reported on both paths (after the cut when the repository ranked).
    EXPECT_DOUBLE_EQ(results[1].breakdown.embedding, 0.6);
  }
  EXPECT_THROW(RRFStrategy(std::make_shared<FixedEmbedder>(std::vector{1.0, 0.0}), std::nullopt, 0),
               ValueError);
}

TEST(RecentStrategy, NewestFirstScoredByPlace) {
  ScriptedRepository repository;
  repository.found = {event("d3", "", day(1, 3)), event("d1", "", day(1, 1)),
                      event("d5", "", day(1, 5)), event("d2", "", day(1, 2)),
                      event("d4", "", day(1, 4))};
  RecentStrategy strategy;
  const auto three = run(strategy, {.strategy = StrategyType::KEYWORD, .top_k = 3}, repository);
  EXPECT_EQ(ids_of(three), (std::vector<std::string>{"d5", "d4", "d3"}));
  EXPECT_EQ(three[2].strategy, StrategyType::KEYWORD);
  const auto all = run(strategy, {.top_k = 10, .fetch_k = 1}, repository);
  std::vector<double> scores;
  for (const auto& r : all) {
    scores.push_back(r.score);
    EXPECT_EQ(r.breakdown.recency, r.score);
    EXPECT_EQ(r.breakdown.total, r.score);
  }
  EXPECT_EQ(scores, (std::vector<double>{1.0, 0.8, 0.6, 0.4, 0.19999999999999996}));

  repository.found = {event("first", "", day(2, 1)), event("second", "", day(2, 1))};
  const auto tied = run(strategy, {.top_k = 10}, repository);
  EXPECT_EQ(ids_of(tied), (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(tied[1].score, 0.5);
  EXPECT_THROW(run(strategy, {.top_k = -1}, repository), ValueError);
}

TEST(SummaryStrategy, SummariesNewestFirstElseKeyword) {
  ScriptedRepository repository;
  repository.found = {event("jun1", "", day(6, 1), 0, std::nullopt, MemoryType::SUMMARY),
                      event("note", "tea", day(6, 9)),
                      event("jun3", "", day(6, 3), 0, std::nullopt, MemoryType::SUMMARY),
                      event("jun2", "", day(6, 2), 0, std::nullopt, MemoryType::SUMMARY)};
  SummaryStrategy strategy;
  const auto policy = MemoryPolicy::for_tenant("t1", "u1");
  const MemoryPlan plan{
      .strategy = StrategyType::SUMMARY, .query = "tea", .top_k = 2, .fetch_k = 20};
  const auto results = run(strategy, plan, repository, policy);
  EXPECT_EQ(ids_of(results), (std::vector<std::string>{"jun3", "jun2"}));
  EXPECT_EQ(results[0].score, 1.0);
  EXPECT_EQ(results[0].breakdown, (ScoreBreakdown{.total = 1.0}));
  ASSERT_EQ(repository.policies.size(), 1u);
  EXPECT_EQ(repository.policies[0], (MemoryPolicy{.allowed_types = {MemoryType::SUMMARY},
                                                  .tenant = "t1",
                                                  .allowed_tenants = std::vector<std::string>{"t1"},
                                                  .user = "u1"}));
  EXPECT_EQ(repository.plans[0].types, std::vector<MemoryType>{MemoryType::SUMMARY});

  // No summary, or a caller that may not see summaries: the keyword strategy answers.
  ScriptedRepository notes;
  notes.found = {event("note", "tea", day(6, 9)), event("other", "coffee", day(6, 8))};
  KeywordStrategy keyword;
  ScriptedRepository expected_repo = notes;
  const auto expected = run(keyword, plan, expected_repo, policy);
  const auto answered = run(strategy, plan, notes, policy);
  EXPECT_EQ(ids_of(answered), ids_of(expected));
  EXPECT_EQ(ids_of(answered), (std::vector<std::string>{"note", "other"}));
  EXPECT_EQ(answered[0].strategy, StrategyType::SUMMARY);

  MemoryPolicy excluding = policy;
  excluding.excluded_types = {MemoryType::SUMMARY};
  ScriptedRepository summaries = repository;
  summaries.find_calls = 0;
  const auto fallback = run(strategy, plan, summaries, excluding);
  EXPECT_EQ(ids_of(fallback), (std::vector<std::string>{"note", "jun3", "jun2", "jun1"}));
  EXPECT_EQ(summaries.find_calls, 1);
}

// A corrupt embedding or importance yields a NaN score: such records rank after every number,
// oldest first among themselves, wherever they stood in the input, in the rerankers too.
TEST(Ranking, NaNScoresRankLastInStrategiesAndRerankers) {
  constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
  const std::vector<backend::RecordRef> records = {
      event("nan_first", "tea", day(1, 1), NaN, std::vector{NaN, 0.0}),
      event("high", "tea", day(1, 2), 0.9, std::vector{1.0, 0.0}),
      event("nan_second", "tea", day(1, 3), NaN, std::vector{0.0, NaN}),
      event("low", "tea", day(1, 4), 0.1, std::vector{-1.0, 0.0})};
  const auto embedder = [] { return std::make_shared<FixedEmbedder>(std::vector{1.0, 0.0}); };
  const auto retrieve = [&](MemoryStrategy&& strategy) {
    ScriptedRepository repository;
    repository.found = records;
    const MemoryPlan plan{
        .query = "tea", .top_k = 10, .metadata = {{"scoring_policy", IMPORTANCE_ONLY}}};
    return run(strategy, plan, repository);
  };
  struct Case {
    const char* name;
    std::function<std::vector<RetrievalResult>()> rank;
    bool scores_kept;  // false where the reported score is derived from ranks
  };
  const Case cases[] = {
      {"keyword strategy", [&] { return retrieve(KeywordStrategy()); }, true},
      {"semantic strategy", [&] { return retrieve(SemanticStrategy(embedder())); }, true},
      {"hybrid strategy", [&] { return retrieve(HybridStrategy(embedder())); }, true},
      {"rrf strategy", [&] { return retrieve(RRFStrategy(embedder())); }, false},
      {"embedding reranker",
       [&] {
         std::vector<RetrievalResult> hits;
         for (const auto& record : records) hits.push_back({.entry = record, .score = 0.5});
         reranker::EmbeddingReranker reranker(embedder());
         return async::run(reranker.rerank("tea", std::move(hits)));
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto results = c.rank();
    EXPECT_EQ(ids_of(results),
              (std::vector<std::string>{"high", "low", "nan_first", "nan_second"}));
    if (results.size() != 4 || !c.scores_kept) continue;
    EXPECT_FALSE(std::isnan(results[1].score));
    EXPECT_TRUE(std::isnan(results[2].score));
    EXPECT_TRUE(std::isnan(results[3].score));
  }
}

}  // namespace
}  // namespace korvel::memory::strategy
