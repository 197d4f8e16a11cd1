#include "korvel/rag/agentic.hpp"

#include <gtest/gtest.h>

#include "korvel/async/run.hpp"
#include "korvel/async/sleep.hpp"
#include "korvel/logging/capture.hpp"
#include "retrieval_fakes.hpp"
#include "support/cancel_after.hpp"
#include "support/handled_cancel.hpp"
#include "support/log_records.hpp"
#include "support/own_cancellation.hpp"
#include "support/scripted_provider.hpp"

namespace korvel::rag {
namespace {

using test::Behaviour;
using test::FakeProvider;
using test::Texts;
namespace planning = runtime::planning;

constexpr const char* LOGGER = "korvel.rag.agentic";

// Answers `variants` for every entry, recording the entries; or raises.
class FixedExpander : public QueryExpander {
 public:
  explicit FixedExpander(Texts variants, bool raises = false)
      : variants_(std::move(variants)), raises_(raises) {}
  Texts asked;
  async::Task<Texts> expand(std::string query) override {
    asked.push_back(query);
    if (raises_) throw RuntimeError("expander offline");
    Texts out;
    for (const auto& variant : variants_) out.push_back(query + " " + variant);
    co_return out;
  }

 private:
  Texts variants_;
  bool raises_;
};

// Answers the scripted grades in turn (the last one again when they run out); raises when none.
class ScriptedGrader : public RelevanceGrader {
 public:
  explicit ScriptedGrader(std::vector<GradeResult> grades) : grades_(std::move(grades)) {}
  Texts queries;
  std::vector<std::size_t> sizes;
  async::Task<GradeResult> grade(std::string query, std::vector<CandidatePtr> candidates) override {
    queries.push_back(query);
    sizes.push_back(candidates.size());
    if (grades_.empty()) throw RuntimeError("grader offline");
    GradeResult grade = grades_[std::min(queries.size() - 1, grades_.size() - 1)];
    co_return grade;
  }

 private:
  std::vector<GradeResult> grades_;
};

struct Rig {
  std::shared_ptr<test::FixedQueryPlanner> planner;
  std::shared_ptr<test::FixedRetrievalPlanner> retrieval;
  std::vector<std::shared_ptr<FakeProvider>> providers;
  std::shared_ptr<AgenticRetrieval> agentic;
};

Rig rig(planning::query::QueryPlan plan, std::vector<std::shared_ptr<FakeProvider>> providers,
        Texts planned_ids, AgenticRetrievalOptions options = {}, double timeout_ms = 10000.0) {
  Rig r{.planner = std::make_shared<test::FixedQueryPlanner>(std::move(plan)),
        .retrieval =
            std::make_shared<test::FixedRetrievalPlanner>(std::move(planned_ids), timeout_ms),
        .providers = std::move(providers)};
  auto runtime = std::make_shared<planning::RAGPlanningRuntime>(r.planner, r.retrieval);
  r.agentic = std::make_shared<AgenticRetrieval>(
      runtime, test::registry_of(r.providers), std::make_shared<FusionEngine>(),
      std::make_shared<PostRetrievalPipeline>(), r.planner, std::move(options));
  return r;
}

Texts strings_of(const Value& list) {
  Texts out;
  for (const auto& item : list) out.push_back(item.get<std::string>());
  return out;
}

planning::query::QueryPlan plan_of(Texts sub_queries, std::string rewritten = "base") {
  return {.original = "user question",
          .rewritten = std::move(rewritten),
          .sub_queries = std::move(sub_queries),
          .metadata = {{"planner", "rule"}}};
}

TEST(AgenticRetrieval, BuildsTheQuerySetFromThePlanThenTheExpanders) {
  struct Case {
    std::string name;
    planning::query::QueryPlan plan;
    Texts variants;
    std::int64_t max_queries;
    Texts expander_asked;
    Texts retrieved;
  };
  const std::vector<Case> cases = {
      {"sub-queries, blank and repeated ones dropped",
       plan_of({"Tides", "  tides ", " ", "Moon"}),
       {},
       12,
       {"Tides", "  tides ", " ", "Moon"},
       {"Tides", "Moon"}},
      {"no sub-queries: the rewritten text, then variants",
       plan_of({}, "base"),
       {"a", "b"},
       12,
       {"base"},
       {"base", "base a", "base b"}},
      {"the cut comes last, after every expansion",
       plan_of({"B1", "B2"}),
       {"v1", "v2"},
       3,
       {"B1", "B2"},
       {"B1", "B2", "B1 v1"}},
      {"twelve at most",
       plan_of({}, "q"),
       {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13"},
       12,
       {"q"},
       {"q", "q 1", "q 2", "q 3", "q 4", "q 5", "q 6", "q 7", "q 8", "q 9", "q 10", "q 11"}},
      {"none at all", plan_of({"B1"}), {"v1"}, 0, {"B1"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto expander = std::make_shared<FixedExpander>(c.variants);
    auto grader = std::make_shared<ScriptedGrader>(std::vector<GradeResult>{{1.0, true, "ok"}});
    Rig r = rig(c.plan, {std::make_shared<FakeProvider>("kb")}, {"kb"},
                {.expanders = {expander}, .grader = grader, .max_queries = c.max_queries});
    const AgenticRetrievalResult found = async::run(r.agentic->run("user question"));
    EXPECT_EQ(expander->asked, c.expander_asked);
    EXPECT_EQ(r.retrieval->planned, c.retrieved);
    Texts keys;
    for (const auto& text : c.retrieved) keys.push_back(text + "::kb");
    EXPECT_EQ(strings_of(found.trace["queries"]), keys);
    EXPECT_EQ(r.planner->asked, Texts{"user question"});
    // Grading always judges the caller's question, an empty list included.
    EXPECT_EQ(grader->queries, Texts{"user question"});
    EXPECT_EQ(grader->sizes,
              std::vector<std::size_t>{std::min<std::size_t>(5, found.candidates.size())});
    EXPECT_EQ(found.candidates.empty(), c.retrieved.empty());
  }
}

TEST(AgenticRetrieval, FusesEveryQueryAndProviderListAndSkipsWhatFails) {
  auto kb = std::make_shared<FakeProvider>("kb", Behaviour::answer, 2);
  auto web = std::make_shared<FakeProvider>("web", Behaviour::raise);
  auto notes = std::make_shared<FakeProvider>("notes", Behaviour::answer, 1);
  auto failing_expander = std::make_shared<FixedExpander>(Texts{"x"}, true);
  Rig r = rig(plan_of({"alpha", "beta", "gamma"}), {kb, web, notes},
              {"kb", "ghost", "web", "notes"}, {.expanders = {failing_expander}});
  r.retrieval->failing = {"beta"};
  const planning::retrieval::SourceSelectionPolicy policy{.max_providers = 3};
  logging::LogCapture capture;
  const AgenticRetrievalResult found =
      async::run(r.agentic->run("user question", {.top_k = 3, .policy = policy, .tenant = "acme"}));

  EXPECT_EQ(strings_of(found.trace["queries"]),
            (Texts{"alpha::kb", "alpha::notes", "gamma::kb", "gamma::notes"}));
  EXPECT_EQ(found.trace["planner"], "rule");
  EXPECT_EQ(found.trace["iterations"],
            Value::array({{{"score", 1.0}, {"sufficient", true}, {"reason", "no_grader"}}}));
  // Reciprocal rank fusion: each list's first at 1/61, then post-processing's normalisation and
  // the cut to top_k.
  ASSERT_EQ(found.candidates.size(), 3u);
  EXPECT_EQ(test::contents_of(found.candidates),
            (Texts{"alpha/kb#0", "alpha/notes#0", "gamma/kb#0"}));
  for (const auto& plan : kb->plans) EXPECT_EQ(plan.tenant, "acme");
  for (const auto& asked : r.retrieval->policies) EXPECT_EQ(asked, policy);

  const auto messages = test_support::messages_from(capture, LOGGER);
  const Texts expected = {
      "expander failed; skipping",
      "expander failed; skipping",
      "expander failed; skipping",
      "provider ghost not resolvable; skipping",
      "provider web failed for query 'alpha'; skipping",
      "provider ghost not resolvable; skipping",
      "provider web failed for query 'gamma'; skipping",
      "fan-out retrieval failed for query 'beta'; skipping",
  };
  Texts sorted_messages = messages;
  Texts sorted_expected = expected;
  std::sort(sorted_messages.begin(), sorted_messages.end());
  std::sort(sorted_expected.begin(), sorted_expected.end());
  EXPECT_EQ(sorted_messages, sorted_expected);
}

TEST(AgenticRetrieval, CorrectsInsufficientEvidenceForBoundedRounds) {
  const GradeResult thin{0.2, false, "the warranty period"};
  struct Case {
    std::string name;
    bool with_grader;
    std::vector<GradeResult> grades;  // empty: the grader raises
    std::vector<std::optional<std::string>> rewrites;
    std::int64_t max_iterations;
    Value iterations;
    Texts queries;
  };
  const Value no_grader{{"score", 1.0}, {"sufficient", true}, {"reason", "no_grader"}};
  const Value thin_entry{{"score", 0.2}, {"sufficient", false}, {"reason", "the warranty period"}};
  const std::vector<Case> cases = {
      {"no grader: no round", false, {}, {}, 1, Value::array({no_grader}), {"q::kb"}},
      {"a raising grader counts as sufficient",
       true,
       {},
       {},
       1,
       Value::array({{{"score", 1.0}, {"sufficient", true}, {"reason", "grader_error"}}}),
       {"q::kb"}},
      {"one round by default",
       true,
       {thin},
       {"X200 warranty years", "never asked"},
       1,
       Value::array({thin_entry,
                     {{"corrective", "X200 warranty years"},
                      {"score", 0.2},
                      {"sufficient", false},
                      {"reason", "the warranty period"}}}),
       {"q::kb", "X200 warranty years::kb"}},
      {"a corrective query equal to one of the set replaces its lists in place",
       true,
       {thin, {0.9, true, "enough"}},
       {"q"},
       3,
       Value::array(
           {thin_entry,
            {{"corrective", "q"}, {"score", 0.9}, {"sufficient", true}, {"reason", "enough"}}}),
       {"q::kb"}},
      {"no rewrite ends the rounds", true, {thin}, {""}, 1, Value::array({thin_entry}), {"q::kb"}},
      {"zero rounds allowed", true, {thin}, {"unused"}, 0, Value::array({thin_entry}), {"q::kb"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto model = std::make_shared<test_support::ScriptedProvider>();
    model->replies = c.rewrites;
    auto grader = c.with_grader ? std::make_shared<ScriptedGrader>(c.grades) : nullptr;
    Rig r = rig(plan_of({}, "q"), {std::make_shared<FakeProvider>("kb")}, {"kb"},
                {.grader = grader,
                 .rewriter = std::make_shared<QueryRewriter>(nullptr, model),
                 .max_iterations = c.max_iterations});
    logging::LogCapture capture;
    const AgenticRetrievalResult found = async::run(r.agentic->run("user question"));
    EXPECT_EQ(found.trace["iterations"], c.iterations);
    EXPECT_EQ(strings_of(found.trace["queries"]), c.queries);
    const std::size_t rounds = found.trace["iterations"].size() - 1;
    EXPECT_EQ(model->prompts.size(), c.with_grader && !c.grades.empty() && c.max_iterations > 0
                                         ? std::max<std::size_t>(rounds, 1)
                                         : 0u);
    if (!model->prompts.empty()) {
      EXPECT_NE(model->prompts[0].find("What is still missing: the warranty period"),
                std::string::npos);
    }
  }
}

TEST(AgenticRetrieval, ANeverAnsweringProviderEndsAtItsPlansTimeout) {
  auto stuck = std::make_shared<FakeProvider>("stuck", Behaviour::never_answer);
  Rig r = rig(plan_of({"a", "b"}), {std::make_shared<FakeProvider>("kb"), stuck}, {"kb", "stuck"},
              {}, 500.0);
  logging::LogCapture capture;
  const auto [found, elapsed] = async::run(
      [](std::shared_ptr<AgenticRetrieval> agentic)
          -> async::Task<std::pair<AgenticRetrievalResult, double>> {
        const double start = async::current_loop().time();
        AgenticRetrievalResult result = co_await agentic->run("user question");
        co_return std::pair{std::move(result), async::current_loop().time() - start};
      }(r.agentic),
      {.virtual_time = true});
  EXPECT_EQ(elapsed, 500.0);
  EXPECT_EQ(strings_of(found.trace["queries"]), (Texts{"a::kb", "b::kb"}));
  EXPECT_EQ(stuck->in_flight, 0);
  EXPECT_EQ(stuck->cancelled, 2);
  const auto records = test_support::records_from(capture, LOGGER);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].message, "provider stuck failed for query 'a'; skipping");
  EXPECT_EQ(records[0].extra["error_type"], "TimeoutError");
}

// A provider that stopped a worker of its own failed like one that raises: skipped with a warning,
// where a cancel of the run ends it (CancellingTheRunLeavesNoRetrievalRunning).
TEST(AgenticRetrieval, AProvidersOwnCancelledErrorIsSkippedLikeItsFailure) {
  // Whatever the caller handled before.
  for (const bool handled_before : {false, true}) {
    SCOPED_TRACE(handled_before ? "caller that handled a cancel before" : "fresh caller");
    Rig r = rig(plan_of({"a"}, "a"),
                {std::make_shared<FakeProvider>("kb"),
                 std::make_shared<FakeProvider>("own", Behaviour::stop_own_worker)},
                {"kb", "own"});
    logging::LogCapture capture;
    const AgenticRetrievalResult found =
        async::run(test_support::by_caller(handled_before, r.agentic->run("user question")),
                   {.virtual_time = true});
    EXPECT_EQ(strings_of(found.trace["queries"]), (Texts{"a::kb"}));
    const auto records = test_support::records_from(capture, LOGGER);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, "provider own failed for query 'a'; skipping");
    EXPECT_EQ(records[0].extra["error_type"], "CancelledError");
  }
}

// An expander and a grader that first await `step`, then answer one variant and a sufficient
// grade.
struct SteppingExpander : QueryExpander {
  std::function<async::Task<void>()> step;
  async::Task<Texts> expand(std::string query) override {
    co_await step();
    co_return Texts{query + " more"};
  }
};
struct SteppingGrader : RelevanceGrader {
  std::function<async::Task<void>()> step;
  async::Task<GradeResult> grade(std::string, std::vector<CandidatePtr>) override {
    co_await step();
    co_return GradeResult{.score = 0.9, .sufficient = true, .reason = "graded"};
  }
};

// Nobody cancelled the run: an expander's or the grader's own CancelledError is its failure,
// skipped or read as sufficient with a warning. A cancel of the run while they work ends it.
TEST(AgenticRetrieval, AnExpandersOrGradersOwnCancelIsItsFailureTheRunsCancelEndsIt) {
  // Whatever the caller handled before.
  for (const bool handled_before : {false, true}) {
    SCOPED_TRACE(handled_before ? "caller that handled a cancel before" : "fresh caller");
    auto expander = std::make_shared<SteppingExpander>();
    auto grader = std::make_shared<SteppingGrader>();
    Rig r = rig(plan_of({"a"}, "a"), {std::make_shared<FakeProvider>("kb")}, {"kb"},
                {.expanders = {expander}, .grader = grader});
    expander->step = grader->step = [] { return test_support::stop_own_worker(); };
    logging::LogCapture capture;
    const AgenticRetrievalResult found =
        async::run(test_support::by_caller(handled_before, r.agentic->run("user question")),
                   {.virtual_time = true});
    EXPECT_EQ(strings_of(found.trace["queries"]), (Texts{"a::kb"}));
    EXPECT_EQ(found.trace["iterations"],
              Value::array({{{"score", 1.0}, {"sufficient", true}, {"reason", "grader_error"}}}));
    const auto records = test_support::records_from(capture, LOGGER);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].message, "expander failed; skipping");
    EXPECT_EQ(records[1].message, "relevance grader raised; treating as sufficient");
    for (const auto& record : records) EXPECT_EQ(record.extra["error_type"], "CancelledError");

    for (bool in_grader : {false, true}) {
      SCOPED_TRACE(in_grader ? "grader" : "expander");
      expander->step = grader->step = [] { return async::sleep(0.0); };
      (in_grader ? grader->step : expander->step) = [] { return async::sleep(3'600'000.0); };
      logging::LogCapture quiet;
      EXPECT_TRUE(async::run(
          test_support::cancelled_after(
              test_support::by_caller(handled_before, r.agentic->run("user question")), 10.0),
          {.virtual_time = true}));
      EXPECT_TRUE(test_support::records_from(quiet, LOGGER).empty());
    }
  }
}

TEST(AgenticRetrieval, CancellingTheRunLeavesNoRetrievalRunning) {
  auto stuck = std::make_shared<FakeProvider>("stuck", Behaviour::never_answer);
  Rig r =
      rig(plan_of({"a", "b", "c"}), {stuck, std::make_shared<FakeProvider>("kb")}, {"stuck", "kb"});
  const bool cancelled = async::run(
      test_support::cancelled_when(
          r.agentic->run("user question"), [stuck] { return stuck->in_flight >= 3; }, 1.0),
      {.virtual_time = true});
  EXPECT_TRUE(cancelled);
  EXPECT_EQ(stuck->in_flight, 0);
  EXPECT_EQ(stuck->cancelled, 3);
}

TEST(AgenticRetrieval, RefusesNullCollaborators) {
  auto planner = std::make_shared<test::FixedQueryPlanner>(plan_of({}));
  auto runtime = std::make_shared<planning::RAGPlanningRuntime>(
      planner, std::make_shared<test::FixedRetrievalPlanner>(Texts{}));
  EXPECT_THROW(AgenticRetrieval(runtime, nullptr, std::make_shared<FusionEngine>(),
                                std::make_shared<PostRetrievalPipeline>(), planner),
               TypeError);
  EXPECT_THROW(
      AgenticRetrieval(runtime, std::make_shared<interfaces::rag::RetrievalRegistry>(),
                       std::make_shared<FusionEngine>(), std::make_shared<PostRetrievalPipeline>(),
                       planner, {.expanders = {nullptr}}),
      TypeError);
}

}  // namespace
}  // namespace korvel::rag
