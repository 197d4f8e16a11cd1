// In-process stand-ins for what the RAG orchestration drives: a planner with a fixed query plan,
// a retrieval planner that plans a fixed list of providers (recording what it was asked), and
// providers that answer, raise, stall or never answer.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hand_built.hpp"
#include "korvel/async/cancelled_error.hpp"
#include "korvel/async/event.hpp"
#include "korvel/async/sleep.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/interfaces/rag/registry.hpp"
#include "korvel/runtime/planning/rag_runtime.hpp"
#include "support/own_cancellation.hpp"

namespace korvel::rag::test {

namespace planning = runtime::planning;

class FixedQueryPlanner : public planning::query::QueryPlanner {
 public:
  explicit FixedQueryPlanner(planning::query::QueryPlan plan) : plan_(std::move(plan)) {}
  std::vector<std::string> asked;

 protected:
  async::Task<planning::query::QueryPlan> do_plan(std::string query, Value) override {
    asked.push_back(query);
    co_return plan_;
  }

 private:
  planning::query::QueryPlan plan_;
};

// Plans `providers` (each with `timeout_ms`) for every query; a query text in `failing` makes
// planning raise.
class FixedRetrievalPlanner : public planning::retrieval::RetrievalPlanner {
 public:
  FixedRetrievalPlanner(std::vector<std::string> providers, double timeout_ms = 10000.0)
      : providers_(std::move(providers)), timeout_ms_(timeout_ms) {}
  std::vector<std::string> failing;
  std::vector<std::string> planned;  // query texts, in call order
  std::vector<std::optional<planning::retrieval::SourceSelectionPolicy>> policies;

 protected:
  async::Task<planning::retrieval::RetrievalExecutionPlan> do_plan(
      planning::query::QueryPlan plan,
      std::optional<planning::retrieval::SourceSelectionPolicy> policy) override {
    planned.push_back(plan.rewritten);
    policies.push_back(policy);
    for (const auto& text : failing) {
      if (text == plan.rewritten) throw RuntimeError("planner offline");
    }
    planning::retrieval::RetrievalExecutionPlan execution;
    for (const auto& id : providers_) {
      execution.providers.insert_or_assign(
          id, planning::retrieval::ProviderPlan{
                  .provider_id = id, .query = plan.rewritten, .timeout_ms = timeout_ms_});
    }
    co_return execution;
  }

 private:
  std::vector<std::string> providers_;
  double timeout_ms_;
};

enum class Behaviour { answer, raise, never_answer, stop_own_worker };

// Answers `per_query` candidates "<query>/<id>#<n>" (documents of their own) for each plan,
// recording the plans; or raises, or waits until cancelled, or raises the CancelledError of a
// worker it cancelled itself.
class FakeProvider : public interfaces::rag::RetrievalProvider {
 public:
  FakeProvider(std::string id, Behaviour behaviour = Behaviour::answer, int per_query = 2)
      : id_(std::move(id)), behaviour_(behaviour), per_query_(per_query) {}

  std::vector<planning::retrieval::ProviderPlan> plans;
  int in_flight = 0;
  int cancelled = 0;

  std::string provider_id() const override { return id_; }
  async::Task<std::vector<CandidatePtr>> retrieve(planning::retrieval::ProviderPlan plan) override {
    plans.push_back(plan);
    if (behaviour_ == Behaviour::raise) throw RuntimeError(id_ + " offline");
    if (behaviour_ == Behaviour::stop_own_worker) co_await test_support::stop_own_worker();
    if (behaviour_ == Behaviour::never_answer) {
      ++in_flight;
      try {
        co_await never_.wait();
      } catch (const async::CancelledError&) {
        --in_flight;
        ++cancelled;
        throw;
      }
    }
    std::vector<CandidatePtr> found;
    for (int n = 0; n < per_query_; ++n) {
      const std::string id = plan.query + "/" + id_ + "#" + std::to_string(n);
      found.push_back(candidate(id, 1.0 - n * 0.1, id, id_));
    }
    co_return found;
  }

 private:
  std::string id_;
  Behaviour behaviour_;
  int per_query_;
  async::Event never_;
};

inline std::shared_ptr<interfaces::rag::RetrievalRegistry> registry_of(
    const std::vector<std::shared_ptr<FakeProvider>>& providers) {
  auto registry = std::make_shared<interfaces::rag::RetrievalRegistry>();
  for (const auto& provider : providers) registry->register_(provider);
  return registry;
}

}  // namespace korvel::rag::test
