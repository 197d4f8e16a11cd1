#include "korvel/runtime/knowledge/fallback.hpp"

#include <gtest/gtest.h>

#include "korvel/async/event_loop.hpp"
#include "korvel/async/run.hpp"
#include "korvel/async/sleep.hpp"
#include "korvel/host/errors.hpp"
#include "support/manual_clock.hpp"

namespace korvel::runtime::knowledge {
namespace {

using contracts::KnowledgeSource;
using contracts::RetrievalCandidate;
using foundation::resilience::CircuitState;
using foundation::resilience::RetryPolicy;

// A strategy that answers one candidate, answers nothing, fails, raises KeyError or hangs, and
// keeps what it was asked.
class ScriptedStrategy : public KnowledgeRetriever {
 public:
  enum class Mode { ANSWER, EMPTY, FAIL, KEY_ERROR, HANG };
  ScriptedStrategy(std::string name, Mode mode) : mode(mode), name_(std::move(name)) {}
  std::string name() const override { return name_; }
  Mode mode;
  int calls = 0;
  std::vector<FallbackChainQuery> asked;

 protected:
  async::Task<std::vector<RetrievalCandidate>> do_retrieve(
      std::string query, std::optional<std::vector<double>> embedding,
      std::vector<KnowledgeSource> sources, std::int64_t max_chunks, double similarity_threshold,
      std::optional<Value> filters, std::optional<std::string> tenant) override {
    ++calls;
    asked.push_back({query, embedding, sources, max_chunks, filters, similarity_threshold, tenant});
    switch (mode) {
      case Mode::FAIL:
        throw RuntimeError("backend down");
      case Mode::KEY_ERROR:
        throw KeyError("missing field");
      case Mode::HANG:
        co_await async::sleep(1e9);
        break;
      case Mode::EMPTY: {
        co_return std::vector<RetrievalCandidate>{};
      }
      case Mode::ANSWER:
        break;
    }
    co_return std::vector<RetrievalCandidate>{
        {.chunk = contracts::share_chunk({.id = name_ + ":" + query})}};
  }

 private:
  std::string name_;
};

using Mode = ScriptedStrategy::Mode;

struct Outcome {
  KnowledgeFallbackChain::Answer answer;
  double elapsed_ms = 0.0;  // loop time
};

class FallbackChainTest : public ::testing::Test {
 protected:
  std::shared_ptr<ScriptedStrategy> add(const std::string& name, Mode mode) {
    auto strategy = std::make_shared<ScriptedStrategy>(name, mode);
    strategies->register_(strategy);
    return strategy;
  }
  static async::Task<Outcome> timed(KnowledgeFallbackChain& chain, FallbackChainQuery query) {
    const double started = async::current_loop().time();
    auto answer = co_await chain.execute(std::move(query));
    co_return Outcome{std::move(answer), async::current_loop().time() - started};
  }
  Outcome run(KnowledgeFallbackChain& chain, FallbackChainQuery query = {.query = "tea"}) {
    return async::run(timed(chain, std::move(query)), {.virtual_time = true});
  }
  static std::string first_id(const Outcome& outcome) {
    return outcome.answer && !outcome.answer->empty() ? outcome.answer->front().chunk->id : "";
  }
  test_support::ManualMonotonicClock clock;
  std::shared_ptr<RetrievalStrategyRegistry> strategies =
      std::make_shared<RetrievalStrategyRegistry>();
};

TEST_F(FallbackChainTest, MissingStrategiesHandOnAndTheFirstAnswerWins) {
  auto keyword = add("keyword", Mode::ANSWER);
  KnowledgeFallbackChain chain({"semantic", "keyword", "graph"}, strategies);
  auto graph = std::make_shared<ScriptedStrategy>("graph", Mode::ANSWER);
  // A registry miss is a success for its breaker: it clears an earlier failure.
  chain.get_circuit_breakers().at("semantic")->record_failure();
  const Outcome first = run(chain);
  EXPECT_EQ(first_id(first), "keyword:tea");
  EXPECT_EQ(chain.get_circuit_breakers().at("semantic")->failure_count(), 0);
  EXPECT_EQ(first.elapsed_ms, 0.0);

  // The registry is read at every call: a strategy registered later serves the next one.
  strategies->register_(std::make_shared<ScriptedStrategy>("semantic", Mode::EMPTY));
  const Outcome second = run(chain);
  ASSERT_TRUE(second.answer.has_value());
  EXPECT_TRUE(second.answer->empty());  // an empty list is an answer
  EXPECT_EQ(keyword->calls, 1);

  auto breakers = chain.get_circuit_breakers();
  EXPECT_EQ(breakers.keys(), (std::vector<std::string>{"semantic", "keyword", "graph"}));
  breakers.erase("graph");
  EXPECT_EQ(chain.get_circuit_breakers().size(), 3u);
}

TEST_F(FallbackChainTest, NothingAnsweringGivesNullopt) {
  KnowledgeFallbackChain empty({}, strategies);
  EXPECT_FALSE(run(empty).answer.has_value());
  EXPECT_TRUE(empty.get_circuit_breakers().empty());

  KnowledgeFallbackChain unregistered({"semantic", "keyword"}, strategies);
  EXPECT_FALSE(run(unregistered).answer.has_value());

  // Without a registry every call fails, and each failure counts.
  KnowledgeFallbackChain no_registry({"semantic"}, nullptr, RetryPolicy({.max_retries = 0}));
  EXPECT_FALSE(run(no_registry).answer.has_value());
  EXPECT_EQ(no_registry.get_circuit_breakers().at("semantic")->failure_count(), 1);
}

TEST_F(FallbackChainTest, FailuresRetryHandOnAndOpenTheBreakerUntilRecovery) {
  for (const Mode mode : {Mode::FAIL, Mode::KEY_ERROR}) {
    SCOPED_TRACE(mode == Mode::FAIL ? "runtime error" : "key error inside the strategy");
    strategies = std::make_shared<RetrievalStrategyRegistry>();
    auto semantic = add("semantic", mode);
    add("keyword", Mode::ANSWER);
    KnowledgeFallbackChain chain({"semantic", "keyword"}, strategies);
    const auto breaker = chain.get_circuit_breakers().at("semantic");

    const Outcome first = run(chain);
    EXPECT_EQ(first_id(first), "keyword:tea");
    EXPECT_EQ(semantic->calls, 3);              // one try and two retries
    EXPECT_DOUBLE_EQ(first.elapsed_ms, 300.0);  // pauses of 100 and 200 ms
    EXPECT_EQ(breaker->failure_count(), 1);     // one failure per execute
    run(chain);
    run(chain);
    EXPECT_EQ(breaker->state(), CircuitState::OPEN);
    EXPECT_EQ(semantic->calls, 9);

    const Outcome skipped = run(chain);
    EXPECT_EQ(first_id(skipped), "keyword:tea");
    EXPECT_EQ(semantic->calls, 9);
    EXPECT_EQ(skipped.elapsed_ms, 0.0);
    clock.advance_ms(29999);
    run(chain);
    EXPECT_EQ(semantic->calls, 9);
    clock.advance_ms(1);
    semantic->mode = Mode::ANSWER;
    EXPECT_EQ(first_id(run(chain)), "semantic:tea");
    EXPECT_EQ(semantic->calls, 10);
  }
}

TEST_F(FallbackChainTest, EveryAttemptIsBoundedAlsoUnderRetries) {
  struct Case {
    const char* label;
    int max_retries;
    int attempts;
    double elapsed_ms;
  };
  for (const Case& c :
       {Case{"no retries", 0, 1, 50.0}, Case{"two retries", 2, 3, 3 * 50.0 + 100.0 + 200.0}}) {
    SCOPED_TRACE(c.label);
    strategies = std::make_shared<RetrievalStrategyRegistry>();
    auto semantic = add("semantic", Mode::HANG);
    add("keyword", Mode::ANSWER);
    KnowledgeFallbackChain chain({"semantic", "keyword"}, strategies,
                                 RetryPolicy({.max_retries = c.max_retries}), 50.0);
    const Outcome outcome = run(chain);
    EXPECT_EQ(first_id(outcome), "keyword:tea");
    EXPECT_EQ(semantic->calls, c.attempts);
    EXPECT_DOUBLE_EQ(outcome.elapsed_ms, c.elapsed_ms);
    EXPECT_EQ(chain.get_circuit_breakers().at("semantic")->failure_count(), 1);
  }
}

TEST_F(FallbackChainTest, TheQueryReachesEveryStrategyUnchanged) {
  auto semantic = add("semantic", Mode::FAIL);
  auto keyword = add("keyword", Mode::ANSWER);
  KnowledgeFallbackChain chain({"semantic", "keyword"}, strategies,
                               RetryPolicy({.max_retries = 0}));
  const FallbackChainQuery query{.query = "tea",
                                 .embedding = std::vector<double>{0.25, -1.0},
                                 .sources = {{.id = "s1"}, {.id = "s2"}},
                                 .max_chunks = 7,
                                 .filters = Value{{"lang", "en"}},
                                 .similarity_threshold = 0.75,
                                 .tenant = "acme"};
  EXPECT_EQ(first_id(run(chain, query)), "keyword:tea");
  for (const auto& strategy : {semantic, keyword}) {
    SCOPED_TRACE(strategy->name());
    ASSERT_EQ(strategy->asked.size(), 1u);
    const FallbackChainQuery& asked = strategy->asked.front();
    EXPECT_EQ(asked.query, query.query);
    EXPECT_EQ(asked.embedding, query.embedding);
    EXPECT_EQ(asked.sources, query.sources);
    EXPECT_EQ(asked.max_chunks, query.max_chunks);
    EXPECT_EQ(asked.filters, query.filters);
    EXPECT_EQ(asked.similarity_threshold, query.similarity_threshold);
    EXPECT_EQ(asked.tenant, query.tenant);
  }
}

}  // namespace
}  // namespace korvel::runtime::knowledge
