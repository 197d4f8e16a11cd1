#include <gtest/gtest.h>

#include "korvel/async/run.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/runtime/planning/rag_runtime.hpp"

namespace korvel::runtime::planning {
namespace {

class PlannerFault : public RuntimeError {
 public:
  using RuntimeError::RuntimeError;
};

// Records what it was asked and answers a prepared plan, or raises a prepared error.
class RecordingQueryPlanner : public query::QueryPlanner {
 public:
  std::vector<std::pair<std::string, Value>> calls;
  query::QueryPlan answer;
  std::exception_ptr error;

 protected:
  async::Task<query::QueryPlan> do_plan(std::string query, Value context) override {
    calls.emplace_back(std::move(query), std::move(context));
    if (error) std::rethrow_exception(error);
    co_return answer;
  }
};

class RecordingRetrievalPlanner : public retrieval::RetrievalPlanner {
 public:
  std::vector<std::pair<query::QueryPlan, std::optional<retrieval::SourceSelectionPolicy>>> calls;
  retrieval::RetrievalExecutionPlan answer;
  std::exception_ptr error;

 protected:
  async::Task<retrieval::RetrievalExecutionPlan> do_plan(
      query::QueryPlan plan, std::optional<retrieval::SourceSelectionPolicy> policy) override {
    calls.emplace_back(std::move(plan), std::move(policy));
    if (error) std::rethrow_exception(error);
    co_return answer;
  }
};

struct RuntimeFixture {
  std::shared_ptr<RecordingQueryPlanner> query = std::make_shared<RecordingQueryPlanner>();
  std::shared_ptr<RecordingRetrievalPlanner> retrieval =
      std::make_shared<RecordingRetrievalPlanner>();
  RAGPlanningRuntime runtime{query, retrieval};
};

TEST(RAGPlanningRuntimeTest, PassesArgumentsAndResultsThroughUnchanged) {
  RuntimeFixture f;
  f.query->answer = {.original = "q",
                     .rewritten = "odd rewrite",
                     .intent = query::IntentType("custom"),
                     .confidence = 0.1,
                     .metadata = Value{{"planner", "mine"}}};
  f.retrieval->answer.fusion = "mine";
  f.retrieval->answer.providers.insert_or_assign(
      "x", retrieval::ProviderPlan{.provider_id = "x", .query = "y"});

  EXPECT_EQ(async::run(f.runtime.plan("q")), f.query->answer);
  EXPECT_EQ(async::run(f.runtime.plan("q2", Value{{"intent", "verify"}})), f.query->answer);
  ASSERT_EQ(f.query->calls.size(), 2u);
  EXPECT_EQ(f.query->calls[0], (std::pair<std::string, Value>{"q", nullptr}));
  EXPECT_EQ(f.query->calls[1], (std::pair<std::string, Value>{"q2", {{"intent", "verify"}}}));

  const retrieval::SourceSelectionPolicy policy{.max_providers = 0};
  EXPECT_EQ(async::run(f.runtime.retrieval(f.query->answer)), f.retrieval->answer);
  EXPECT_EQ(async::run(f.runtime.retrieval(f.query->answer, policy)), f.retrieval->answer);
  ASSERT_EQ(f.retrieval->calls.size(), 2u);
  EXPECT_EQ(f.retrieval->calls[0].first, f.query->answer);
  EXPECT_FALSE(f.retrieval->calls[0].second);  // no default policy is made up
  EXPECT_EQ(f.retrieval->calls[1].second, policy);
  EXPECT_TRUE(f.query->calls.size() == 2u);  // the retrieval step never plans a query
}

TEST(RAGPlanningRuntimeTest, PlannerErrorsReachTheCallerAsRaised) {
  RuntimeFixture f;
  f.query->error = std::make_exception_ptr(PlannerFault("query planner broke"));
  f.retrieval->error = std::make_exception_ptr(KeyError("no such provider"));
  const auto raised = [](const std::exception_ptr& error) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      return &e;
    }
  };
  try {
    async::run(f.runtime.plan("q"));
    ADD_FAILURE() << "no error";
  } catch (const PlannerFault& e) {
    EXPECT_EQ(&e, raised(f.query->error));  // the very error object
  }
  try {
    async::run(f.runtime.retrieval(query::QueryPlan{}));
    ADD_FAILURE() << "no error";
  } catch (const KeyError& e) {
    EXPECT_EQ(&e, raised(f.retrieval->error));
  }
}

TEST(RAGPlanningRuntimeTest, BothPlannersAreRequired) {
  EXPECT_THROW(RAGPlanningRuntime(nullptr, std::make_shared<RecordingRetrievalPlanner>()),
               TypeError);
  EXPECT_THROW(RAGPlanningRuntime(std::make_shared<RecordingQueryPlanner>(), nullptr), TypeError);
}

}  // namespace
}  // namespace korvel::runtime::planning
