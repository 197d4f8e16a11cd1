#include <gtest/gtest.h>

#include "korvel/async/run.hpp"
#include "korvel/async/sleep.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/runtime/knowledge/retrieval_strategy.hpp"
#include "support/manual_clock.hpp"

namespace korvel::runtime::knowledge {
namespace {

using contracts::RetrievalRequest;
using contracts::RetrievalResponse;
using foundation::resilience::CircuitBreakerRegistry;
using foundation::resilience::CircuitState;

// A retriever that answers, fails, raises KeyError or hangs, as told.
class ScriptedRetriever : public contracts::RetrieverContract {
 public:
  enum class Mode { ANSWER, FAIL, KEY_ERROR, HANG };
  ScriptedRetriever(std::string name, Mode mode) : name_(std::move(name)), mode(mode) {}
  std::string name() const override { return name_; }
  async::Task<RetrievalResponse> retrieve(RetrievalRequest request) override {
    ++calls;
    switch (mode) {
      case Mode::FAIL:
        throw RuntimeError("backend down");
      case Mode::KEY_ERROR:
        throw KeyError("missing field");
      case Mode::HANG:
        co_await async::sleep(1e9);
        break;
      case Mode::ANSWER:
        break;
    }
    co_return RetrievalResponse{
        .candidates = {{.chunk = contracts::share_chunk({.id = request.query})}},
        .strategy_used = name_,
        .latency_ms = 12345.0};
  }
  int calls = 0;

 private:
  std::string name_;

 public:
  Mode mode;
};

using Mode = ScriptedRetriever::Mode;

class RetrievalStrategyTest : public ::testing::Test {
 protected:
  std::shared_ptr<ScriptedRetriever> add(const std::string& name, Mode mode) {
    auto retriever = std::make_shared<ScriptedRetriever>(name, mode);
    retrievers.register_(retriever);
    return retriever;
  }
  RetrievalResponse run(KnowledgeRetrievalStrategy& strategy) {
    return async::run(strategy.retrieve({.query = "tea"}), {.virtual_time = true});
  }
  test_support::ManualMonotonicClock clock;
  contracts::RetrieverRegistry retrievers;
  CircuitBreakerRegistry breakers;
};

TEST_F(RetrievalStrategyTest, FallsBackAfterRetriesAndMeasuresTheWaits) {
  auto hybrid = add("hybrid", Mode::FAIL);
  add("semantic", Mode::ANSWER);
  KnowledgeRetrievalStrategy strategy(retrievers, breakers);
  const RetrievalResponse answer = run(strategy);
  EXPECT_EQ(answer.strategy_used, "semantic");
  EXPECT_EQ(hybrid->calls, 4);                 // one try and three retries
  EXPECT_DOUBLE_EQ(answer.latency_ms, 700.0);  // 100 + 200 + 400 on loop time, not 12345
  EXPECT_EQ(breakers.get("retrieval.hybrid")->failure_count(), 1);
  EXPECT_EQ(
      breakers.get_all().keys(),
      (std::vector<std::string>{"retrieval.hybrid", "retrieval.semantic", "retrieval.keyword"}));
}

TEST_F(RetrievalStrategyTest, NothingServesGivesNone) {
  KnowledgeRetrievalStrategy strategy(retrievers, breakers);
  const RetrievalResponse answer = run(strategy);
  EXPECT_EQ(answer.strategy_used, "none");
  EXPECT_TRUE(answer.candidates.empty());
  EXPECT_EQ(answer.latency_ms, 0.0);
  for (const auto& [name, breaker] : breakers.get_all())
    EXPECT_EQ(breaker->state(), CircuitState::CLOSED);

  CircuitBreakerRegistry untouched;
  KnowledgeRetrievalStrategy fresh(
      retrievers, untouched,
      policies::RetrievalPolicy{.default_strategy = "semantic",
                                .fallback_strategies = {"semantic", "keyword"},
                                .circuit_breaker_enabled = false});
  add("keyword", Mode::ANSWER);
  EXPECT_EQ(run(fresh).strategy_used, "keyword");
  EXPECT_TRUE(untouched.get_all().empty());
}

TEST_F(RetrievalStrategyTest, BreakerOpensAfterFiveFailuresAndRecovers) {
  auto hybrid = add("hybrid", Mode::FAIL);
  add("semantic", Mode::ANSWER);
  KnowledgeRetrievalStrategy strategy(retrievers, breakers);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(run(strategy).strategy_used, "semantic");
  EXPECT_EQ(breakers.get("retrieval.hybrid")->state(), CircuitState::OPEN);
  EXPECT_EQ(hybrid->calls, 20);
  const RetrievalResponse skipped = run(strategy);
  EXPECT_EQ(hybrid->calls, 20);  // open: not called
  EXPECT_EQ(skipped.latency_ms, 0.0);
  EXPECT_EQ(skipped.candidates.size(), 1u);

  clock.advance_ms(29999);
  run(strategy);
  EXPECT_EQ(hybrid->calls, 20);
  clock.advance_ms(1);
  hybrid->mode = Mode::ANSWER;
  EXPECT_EQ(run(strategy).strategy_used, "hybrid");
  EXPECT_EQ(run(strategy).strategy_used, "hybrid");
  EXPECT_EQ(breakers.get("retrieval.hybrid")->state(), CircuitState::CLOSED);
}

TEST_F(RetrievalStrategyTest, EveryAttemptIsBoundedAndKeyErrorsInsideAreFailures) {
  auto hybrid = add("hybrid", Mode::HANG);
  auto semantic = add("semantic", Mode::KEY_ERROR);
  add("keyword", Mode::ANSWER);
  KnowledgeRetrievalStrategy strategy(retrievers, breakers,
                                      policies::RetrievalPolicy{.timeout_ms = 50.0});
  const RetrievalResponse answer = run(strategy);
  EXPECT_EQ(answer.strategy_used, "keyword");
  EXPECT_EQ(hybrid->calls, 4);
  EXPECT_EQ(semantic->calls, 4);
  EXPECT_DOUBLE_EQ(answer.latency_ms, 4 * 50.0 + 700.0 + 700.0);
  EXPECT_EQ(breakers.get("retrieval.hybrid")->failure_count(), 1);
  EXPECT_EQ(breakers.get("retrieval.semantic")->failure_count(), 1);
}

}  // namespace
}  // namespace korvel::runtime::knowledge
