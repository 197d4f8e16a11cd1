#include "korvel/memory/pipeline/search.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/logging/capture.hpp"
#include "korvel/memory/backend/in_memory.hpp"
#include "korvel/memory/backend/sqlite/sqlite.hpp"
#include "korvel/memory/selection.hpp"
#include "korvel/memory/strategy/keyword.hpp"
#include "memory/pipeline/search_support.hpp"
#include "support/log_records.hpp"
#include "support/manual_clock.hpp"

namespace korvel::memory::pipeline {
namespace {

using testing::hit_of;
using testing::ids_of;
using testing::record_of;
using testing::ScriptedPlanner;
using testing::ScriptedStrategy;

constexpr const char* LOGGER = "korvel.memory.pipeline.search";

struct Searcher {
  std::shared_ptr<backend::MemoryBackend> backend = std::make_shared<backend::InMemoryBackend>();
  std::shared_ptr<MemoryReadRepository> reads = std::make_shared<MemoryReadRepository>(backend);
  std::shared_ptr<ScriptedStrategy> strategy = std::make_shared<ScriptedStrategy>();

  PipelineResult search(MemorySearchQuery query, MemoryPlan plan = {},
                        std::optional<TenantContext> context = TenantContext{.tenant_id = "acme"},
                        SearchPipelineParts parts = {}) {
    if (!parts.planner) parts.planner = std::make_shared<ScriptedPlanner>(plan);
    if (!parts.strategy) parts.strategy = strategy;
    SearchPipeline pipeline(reads, std::move(parts));
    return async::run(pipeline.execute(SearchRequest{.query = query, .context = context}));
  }
};

std::vector<std::string> page_ids(const PipelineResult& result) {
  EXPECT_TRUE(result.success) << result.error.value_or("");
  return result.page() ? ids_of(result.page()->items) : std::vector<std::string>{};
}

MemoryRecord with(MemoryRecord record, auto change) {
  change(record);
  return record;
}

TEST(SearchPipeline, StageOrderDecidesWhichStageEmptiesAndWhichWarns) {
  auto quarantined =
      with(record_of("q"), [](auto& r) { r.lifecycle = LifecycleState::QUARANTINED; });
  auto archived = with(record_of("a"), [](auto& r) { r.is_archived = true; });
  auto deleted = with(record_of("d"), [](auto& r) { r.is_deleted = true; });
  auto home = with(record_of("h"), [](auto& r) { r.category = "home"; });
  struct Case {
    const char* name;
    std::vector<RetrievalResult> hits;
    MemorySearchQuery query;
    MemoryPlan plan;
    std::vector<std::string> expected;
    std::string warning_start;  // empty: no warning
  };
  const std::vector<Case> cases = {
      {"a hit at min_score stays, one below goes, 0.0 still gates",
       {hit_of(record_of("at"), 0.5), hit_of(record_of("below"), 0.49)},
       {},
       {.min_score = 0.5},
       {"at"},
       ""},
      {"0.0 drops negative scores",
       {hit_of(record_of("neg"), -0.1), hit_of(record_of("zero"), 0.0)},
       {},
       {.min_score = 0.0},
       {"zero"},
       ""},
      {"the gate empties the page: warned with strategy, threshold and best score",
       {hit_of(record_of("r1"), 0.03278), hit_of(record_of("r2"), 0.01)},
       {},
       {.strategy = StrategyType::RRF, .min_score = 0.5},
       {},
       "min_score=0.5 removed EVERY candidate for strategy 'rrf', whose best score on this query "
       "was 0.0328."},
      {"an empty retrieval under a threshold warns nothing", {}, {}, {.min_score = 0.1}, {}, ""},
      {"a query min_score the planner did not copy does not gate",
       {hit_of(record_of("low"), 0.1)},
       {.min_score = 0.9},
       {},
       {"low"},
       ""},
      {"the lifecycle filter empties silently and silences the attribute filters",
       {hit_of(quarantined, 0.9), hit_of(archived, 0.8), hit_of(deleted, 0.7)},
       {.category = "work"},
       {},
       {},
       ""},
      {"an attribute filter that empties the page warns",
       {hit_of(home, 0.9), hit_of(record_of("h2"), 0.8)},
       {.category = "work"},
       {},
       {},
       "Filter category='work' removed EVERY one of the 2 candidates this query retrieved, so the "
       "empty result comes from the filter and not from the corpus."},
      {"a second emptying by the same filter is silent",
       {hit_of(home, 0.9)},
       {.category = "office"},
       {},
       {},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Searcher searcher;
    searcher.strategy->hits = c.hits;
    logging::LogCapture capture(logging::Level::WARNING);
    const PipelineResult result = searcher.search(c.query, c.plan);
    EXPECT_EQ(page_ids(result), c.expected);
    EXPECT_EQ(result.metadata["results_count"], static_cast<std::int64_t>(c.expected.size()));
    const auto warnings = test_support::messages_from(capture, LOGGER);
    if (c.warning_start.empty()) {
      EXPECT_TRUE(warnings.empty()) << warnings.front();
    } else {
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_EQ(warnings[0].substr(0, c.warning_start.size()), c.warning_start);
    }
  }
}

TEST(SearchPipeline, AttributeFiltersAndFloors) {
  auto tagged = with(record_of("ab"), [](auto& r) {
    r.tags = {"a", "b", "c"};
    r.is_confirmed = true;
    r.importance_score = 0.5;
    r.category = "work";
  });
  auto only_a = with(record_of("a"), [](auto& r) {
    r.tags = {"a"};
    r.importance_score = 0.49;
    r.source_type = "inferred";
    r.category = "Work";
  });
  auto bare = with(record_of("bare"), [](auto& r) { r.source_type = "Inferred"; });
  struct Case {
    const char* name;
    MemorySearchQuery query;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"no filter asked",
       {.category = "", .tags = std::vector<std::string>{}},
       {"ab", "a", "bare"}},
      {"verified only", {.verified_only = true}, {"ab"}},
      {"category matches exactly", {.category = "work"}, {"ab"}},
      {"a tag asked twice counts once; further tags do not matter",
       {.tags = std::vector<std::string>{"a", "a"}},
       {"ab", "a"}},
      {"every asked tag is needed", {.tags = std::vector<std::string>{"a", "b"}}, {"ab"}},
      {"a floor is inclusive", {.min_importance = 0.5}, {"ab"}},
      {"a floor of 0.0 keeps records at the default score",
       {.min_confidence = 0.0},
       {"ab", "a", "bare"}},
      {"any positive floor drops the default score", {.min_quality = 0.01}, {}},
      {"exclude_inferred drops exactly 'inferred'", {.exclude_inferred = true}, {"ab", "bare"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Searcher searcher;
    searcher.strategy->hits = {hit_of(tagged, 0.9), hit_of(only_a, 0.8), hit_of(bare, 0.7)};
    EXPECT_EQ(page_ids(searcher.search(c.query)), c.expected);
  }
}

TEST(SearchPipeline, AnswersOnePageWithAScoreMapPerHit) {
  test_support::ManualWallClock clock;  // features read the record's age
  Searcher searcher;
  auto first = record_of("m1");
  searcher.strategy->hits = {RetrievalResult{.entry = share_record(first),
                                             .score = 0.9,
                                             .breakdown = {.keyword = 0.7, .embedding = 0.2}},
                             hit_of(record_of("m2"), 0.5), hit_of(record_of("m3"), 0.1)};
  const PipelineResult result = searcher.search({.cursor = "ignored"}, {.top_k = 2});

  EXPECT_EQ(page_ids(result), (std::vector<std::string>{"m1", "m2"}));
  const SearchPage& page = *result.page();
  EXPECT_EQ(page.cursor, std::nullopt);
  EXPECT_FALSE(page.has_more);
  EXPECT_EQ(page.total, 2);
  EXPECT_EQ(result.metadata["results_count"], 2);
  const Value& scores = result.metadata["retrieval_scores"];
  ASSERT_EQ(scores.size(), 2u);
  std::vector<std::string> keys;
  for (const auto& [key, _] : scores[0].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"score", "embedding_cosine", "keyword", "features",
                                            "feature_names"}));
  EXPECT_EQ(scores[0]["embedding_cosine"], 0.2);
  EXPECT_EQ(scores[0]["keyword"], 0.7);
  EXPECT_EQ(scores[1]["keyword"], 0.0);
  EXPECT_EQ(scores[0]["feature_names"].size(), FEATURE_NAMES.size());
  // Assembled against every candidate that survived the filters, not against the page alone.
  EXPECT_EQ(scores[1]["features"].get<std::vector<double>>(),
            build_features(searcher.strategy->hits[1], searcher.strategy->hits));
}

TEST(SearchPipeline, AHitWhoseFeaturesCannotBeAssembledStaysWithoutThemWarnedOnce) {
  test_support::ManualWallClock clock;
  Searcher searcher;
  // An aware creation time cannot be measured against the naive memory clock.
  auto aware = with(record_of("aware"),
                    [](auto& r) { r.created_at = host::Timestamp::utc(2024, 5, 1, 12); });
  searcher.strategy->hits = {hit_of(record_of("m1"), 0.9), hit_of(aware, 0.8),
                             hit_of(with(aware, [](auto& r) { r.id = "aware2"; }), 0.7)};
  logging::LogCapture capture(logging::Level::WARNING);
  for (int search = 0; search < 2; ++search) {
    const PipelineResult result = searcher.search({});
    EXPECT_EQ(page_ids(result), (std::vector<std::string>{"m1", "aware", "aware2"}));
    const Value& scores = result.metadata["retrieval_scores"];
    EXPECT_TRUE(scores[0].contains("features"));
    EXPECT_FALSE(scores[1].contains("features"));
    EXPECT_FALSE(scores[2].contains("feature_names"));
  }
  const auto records = test_support::records_from(capture, LOGGER);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message,
            "could not assemble selection features for a MemoryRecord entry; the hit is returned "
            "without them and cannot be trained on. Reported once per entry type per process.");
  EXPECT_EQ(records[0].extra["error_type"], "TypeError");
}

// Reverses the hits and counts its calls.
class ReversingReranker : public reranker::MemoryReranker {
 public:
  async::Task<std::vector<RetrievalResult>> rerank(std::string,
                                                   std::vector<RetrievalResult> hits) override {
    ++calls;
    std::reverse(hits.begin(), hits.end());
    co_return hits;
  }
  int calls = 0;
};

TEST(SearchPipeline, RerankingFollowsThePlanAndTheGateSelectsWithFeatures) {
  const std::vector<RetrievalResult> hits = {
      hit_of(with(record_of("a"), [](auto& r) { r.importance_score = 0.9; }), 0.9),
      hit_of(with(record_of("b"), [](auto& r) { r.importance_score = 0.1; }), 0.8),
      hit_of(with(record_of("c"), [](auto& r) { r.importance_score = 0.8; }), 0.7),
      hit_of(with(record_of("d"), [](auto& r) { r.importance_score = 0.7; }), 0.6)};
  for (bool rerank : {false, true}) {
    SCOPED_TRACE(rerank ? "the plan asks for reranking" : "the plan does not");
    Searcher searcher;
    searcher.strategy->hits = hits;
    auto reranker = std::make_shared<ReversingReranker>();
    const PipelineResult result = searcher.search(
        {}, {.rerank = rerank}, TenantContext{.tenant_id = "acme"}, {.reranker = reranker});
    EXPECT_EQ(reranker->calls, rerank ? 1 : 0);
    EXPECT_EQ(page_ids(result), rerank ? (std::vector<std::string>{"d", "c", "b", "a"})
                                       : (std::vector<std::string>{"a", "b", "c", "d"}));
  }

  // A gate that keeps records above 0.5 importance, cut to the plan's top_k.
  Value weights = Value::object();
  for (auto name : FEATURE_NAMES) weights[std::string(name)] = name == "importance" ? 1.0 : 0.0;
  auto gate = std::make_shared<SelectionGate>(
      std::make_shared<LinearDecisionModel>(std::move(weights)), 0.5);
  test_support::ManualWallClock clock;
  Searcher searcher;
  searcher.strategy->hits = hits;
  const PipelineResult result =
      searcher.search({}, {.top_k = 2}, TenantContext{.tenant_id = "acme"}, {.selector = gate});
  EXPECT_EQ(page_ids(result), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(result.metadata["retrieval_scores"][1]["features"].get<std::vector<double>>(),
            build_features(hits[2], hits));
}

TEST(SearchPipeline, PlansFromTheContextThenTheQueryAndScopesTheUser) {
  struct Case {
    const char* name;
    TenantContext context;
    std::optional<std::string> user;
  };
  const std::vector<Case> cases = {
      {"not scoped", {.tenant_id = "acme", .user_id = "u1"}, std::nullopt},
      {"scoped", {.tenant_id = "acme", .user_id = "u1", .scope_user = true}, "u1"},
      {"scoped without a user", {.tenant_id = "acme", .scope_user = true}, std::nullopt},
      {"scoped to the empty user", {.tenant_id = "acme", .user_id = "", .scope_user = true}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Searcher searcher;
    auto planner = std::make_shared<ScriptedPlanner>(MemoryPlan{.rerank = true});
    const PipelineResult result =
        searcher.search({.memory_type = MemoryType::EVENT,
                         .min_score = 0.2,
                         .created_after = host::Timestamp::naive(2024, 5, 1, 12)},
                        {}, c.context, {.planner = planner});
    ASSERT_TRUE(result.success) << result.error.value_or("");
    std::vector<std::string> keys;
    for (const auto& [key, _] : planner->seen_context.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"tenant_id", "user_id", "session_id",
                                              "organization_id", "permissions", "scope_user",
                                              "top_k", "min_score", "types", "after"}));
    EXPECT_EQ(planner->seen_context["types"], Value::array({"event"}));
    EXPECT_EQ(planner->seen_context["after"], "2024-05-01T12:00:00");
    EXPECT_EQ(searcher.strategy->seen_policy.tenant, "acme");
    EXPECT_EQ(searcher.strategy->seen_policy.user, c.user);
    EXPECT_FALSE(searcher.strategy->seen_plan.rerank);  // no reranker: the strategy is told so
  }
}

TEST(SearchPipeline, TheTenantComesFromTheContextAloneOverEveryBackend) {
  const std::vector<std::shared_ptr<backend::MemoryBackend>> backends = {
      std::make_shared<backend::InMemoryBackend>(), std::make_shared<backend::SQLiteBackend>()};
  for (const auto& backend : backends) {
    SCOPED_TRACE(backend->class_name());
    async::run([](std::shared_ptr<backend::MemoryBackend> b) -> async::Task<void> {
      co_await b->put(record_of("ours", "green tea", "acme"));
      co_await b->put(record_of("theirs", "green tea", "other"));
    }(backend));
    Searcher searcher{.backend = backend, .reads = std::make_shared<MemoryReadRepository>(backend)};
    // Light candidates only where the backend builds them; elsewhere the strategy reads records.
    EXPECT_EQ(ReadRepositoryAdapter(*searcher.reads).offers_find_candidates(),
              backend->class_name() == "SQLiteBackend");
    // A plan as a model might write it from the user's text, naming another tenant.
    auto planner = std::make_shared<ScriptedPlanner>(
        MemoryPlan{.query = "green tea", .filters = {{"tenant", "other"}}}, /*suspends=*/true);
    const PipelineResult result = searcher.search(
        {.text = "green tea"}, {}, TenantContext{.tenant_id = "acme"},
        {.planner = planner, .strategy = std::make_shared<strategy::KeywordStrategy>()});
    EXPECT_EQ(page_ids(result), (std::vector<std::string>{"ours"}));

    auto strategy = std::make_shared<ScriptedStrategy>();
    const PipelineResult refused =
        searcher.search({.text = "green tea"}, {}, std::nullopt, {.strategy = strategy});
    EXPECT_FALSE(refused.success);
    EXPECT_EQ(refused.error_code, "ValueError");
    EXPECT_EQ(strategy->calls, 0);
  }
}

TEST(SearchPipeline, LearnedWeightsOfTheTenantReachThePlan) {
  Searcher searcher;
  const Value weights = {{"keyword", 0.9}};
  async::run(searcher.backend->put_scoring_policy("acme", weights));
  searcher.search({}, {}, TenantContext{.tenant_id = "acme"}, {.policy_store = searcher.backend});
  EXPECT_EQ(searcher.strategy->seen_plan.metadata["scoring_policy"], weights);
  searcher.search({}, {}, TenantContext{.tenant_id = "none"}, {.policy_store = searcher.backend});
  EXPECT_FALSE(searcher.strategy->seen_plan.metadata.contains("scoring_policy"));
}

class FailingStrategy : public strategy::MemoryStrategy {
 public:
  async::Task<std::vector<RetrievalResult>> retrieve(const MemoryPlan&, const MemoryPolicy&,
                                                     strategy::RetrievalRepository&) override {
    throw KeyError("'k'");
    co_return {};
  }
};

TEST(SearchPipeline, AnErrorOfACollaboratorIsAFailedResult) {
  Searcher searcher;
  const PipelineResult result = searcher.search({}, {}, TenantContext{.tenant_id = "acme"},
                                                {.strategy = std::make_shared<FailingStrategy>()});
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.error_code, "KeyError");
  EXPECT_TRUE(result.metadata.empty());
  EXPECT_FALSE(result.has_data());
}

struct Expansion {
  std::shared_ptr<backend::MemoryBackend> backend = std::make_shared<backend::InMemoryBackend>();
  std::shared_ptr<MemoryGraph> graph = std::make_shared<MemoryGraph>();
  SearchPipeline pipeline{std::make_shared<MemoryReadRepository>(backend), {.graph = graph}};

  void store(MemoryRecord record) { async::run(backend->put(std::move(record))); }
  void link(const std::string& from, const std::string& to) {
    graph->create(from, to, "related_to", Value(), std::string("acme"));
  }
  std::vector<RetrievalResult> expand(std::vector<RetrievalResult> hits, std::int64_t depth) {
    return async::run(pipeline.expand_associative(hits, MemoryPlan{.graph_depth = depth}, "acme"));
  }
};

TEST(AssociativeExpansion, AddsLiveNeighboursOfTheFirstThreeHitsAtHalfScorePerHop) {
  Expansion e;
  for (const char* id : {"s1", "s2", "s3", "s4", "n1", "n2", "n4"}) e.store(record_of(id));
  e.store(record_of("x", "tea", "other"));
  e.store(with(record_of("arch"), [](auto& r) { r.is_archived = true; }));
  e.store(with(record_of("gone"), [](auto& r) { r.is_deleted = true; }));
  e.link("s1", "n1");
  e.link("n1", "n2");
  e.link("s2", "s3");  // already a hit: keeps its own score
  e.link("s1", "x");   // another tenant's id
  e.link("s1", "arch");
  e.link("s1", "gone");
  e.link("s2", "n1");  // reached again from the second seed: added once, from the first
  e.link("s3", "missing");
  e.link("s4", "n4");  // the fourth hit seeds nothing
  const std::vector<RetrievalResult> hits = {
      hit_of(record_of("s1"), 0.8), hit_of(record_of("s2"), 0.7), hit_of(record_of("s3"), 0.6),
      hit_of(record_of("s4"), 0.4)};

  const auto expanded = e.expand(hits, 2);
  std::vector<std::pair<std::string, double>> got;
  for (const auto& hit : expanded) got.emplace_back(hit.entry->id, hit.score);
  EXPECT_EQ(got,
            (std::vector<std::pair<std::string, double>>{
                {"s1", 0.8}, {"s2", 0.7}, {"s3", 0.6}, {"s4", 0.4}, {"n1", 0.4}, {"n2", 0.2}}));
  EXPECT_EQ(expanded[4].metadata, (Value{{"associative", true}, {"via", "s1"}, {"hop", 1}}));
  EXPECT_EQ(expanded[5].metadata["hop"], 2);
  EXPECT_EQ(expanded[4].breakdown, ScoreBreakdown{.total = 0.4});

  SCOPED_TRACE("a depth below 1 still walks one hop");
  std::vector<std::string> one_hop;
  for (const auto& hit : e.expand(hits, 0)) one_hop.push_back(hit.entry->id);
  EXPECT_EQ(one_hop, (std::vector<std::string>{"s1", "s2", "s3", "s4", "n1"}));
}

}  // namespace
}  // namespace korvel::memory::pipeline
