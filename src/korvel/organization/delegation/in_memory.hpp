// `InMemoryDelegationEngine`: runs delegations through the agent runtime and keeps them by id.
//
// `delegate` refuses a request nested too deeply (metadata "delegation_depth", or one deeper
// than the delegation it was started from, at or above `max_depth`) or naming an unknown
// strategy (metadata "strategy", default "single") with a stored FAILED result; otherwise it
// announces "organization.delegation.started", runs the strategy as a task of its own with the
// engine's executor, and announces "organization.delegation.completed" or ".failed" before
// storing and returning the result. `cancel` stops a running delegation, which then answers
// CANCELLED "delegation cancelled", and so does a run that ends with a CancelledError the strategy
// or its target raised of its own (nothing cancelled it); a cancellation of `delegate`'s own caller
// is recorded the same way and then passed on. Other errors of a strategy or of the executor reach
// the caller, unrecorded.
//
// The executor resolves the target's loop through the registry (config "loop", else the
// agent type "chat" or "react", else "chat"; the target id itself without a registry), raises
// the agent's `current_load` for exactly the run, and folds each answered run into its
// `avg_latency_ms`, `success_rate` (newest weighted 0.2) and `usage_count`. At most
// `max_retained` finished delegations are kept, oldest first out, never one in flight.
//
//   InMemoryDelegationEngine engine({.agent_runtime = agents, .registry = registry});
//   auto result = co_await engine.delegate({.delegation_id = "d1", .target_agent_id = "writer",
//                                           .task_input = Value{{"input", "Draft the memo"}}});
//   if (result->status == types::DelegationStatus::COMPLETED) use(result->output["output"]);
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "korvel/async/handle.hpp"
#include "korvel/events/emitter.hpp"
#include "korvel/host/ordered_map.hpp"
#include "korvel/organization/interfaces/delegation.hpp"
#include "korvel/organization/interfaces/registry.hpp"
#include "korvel/runtime/agent/interfaces.hpp"

namespace korvel::organization::registry {
class InMemoryAgentRegistry;
}  // namespace korvel::organization::registry

namespace korvel::organization::delegation {

using DelegationStrategies =
    OrderedMap<std::string, std::shared_ptr<interfaces::DelegationStrategy>>;

// The weight of the newest run in the running averages.
inline constexpr double EMA_ALPHA = 0.2;

struct DelegationEngineOptions {
  // Runs the target agents; without one every delegation fails "no agent runtime configured".
  std::shared_ptr<runtime::agent::AgentRuntimeInterface> agent_runtime{};
  // Resolves targets and keeps their statistics; without one the target id is the loop name.
  std::shared_ptr<interfaces::AgentRegistry> registry{};
  // Without one no event is emitted.
  std::shared_ptr<events::EventEmitter> events{};
  std::int64_t max_depth = 5;
  // Replaces the five built-in strategies when not empty.
  DelegationStrategies strategies{};
  // Finished delegations kept for `retry`, `escalate` and `cancel`.
  std::size_t max_retained = 10'000;
};

// The five built-in strategies, new instances, filed under their names.
DelegationStrategies default_delegation_strategies();

class InMemoryDelegationEngine : public interfaces::DelegationEngine {
 public:
  explicit InMemoryDelegationEngine(DelegationEngineOptions options = {});
  ~InMemoryDelegationEngine() override;

  // See above. ValueError or TypeError when "delegation_depth" is no integer, before anything
  // is kept or emitted.
  async::Task<std::shared_ptr<types::DelegationResult>> delegate(
      types::DelegationRequest request) override;
  // The stored result of the id (or a new one) marked ESCALATED with `reason` as its error;
  // announces "organization.delegation.escalated".
  async::Task<std::shared_ptr<types::DelegationResult>> escalate(std::string delegation_id,
                                                                 std::string reason) override;
  // Delegates the kept request again; FAILED "unknown delegation" (not stored) without one.
  async::Task<std::shared_ptr<types::DelegationResult>> retry(std::string delegation_id) override;
  // Cancels the running task of the id, and marks its stored result CANCELLED.
  async::Task<void> cancel(std::string delegation_id) override;

  // The engine's executor: runs one request's target agent.
  interfaces::DelegationExecutor executor();
  // The stored result of the id, or null.
  std::shared_ptr<types::DelegationResult> stored_result(const std::string& delegation_id) const;
  // How many delegations are kept (finished and in flight).
  std::size_t retained() const { return entries_.size(); }

 private:
  struct Run;
  struct Entry {
    std::optional<types::DelegationRequest> request{};
    std::shared_ptr<types::DelegationResult> result{};
    std::shared_ptr<Run> run{};  // the latest run in flight
    std::int64_t in_flight = 0;
  };

  static async::Task<std::shared_ptr<types::DelegationResult>> run_strategy(
      std::shared_ptr<interfaces::DelegationStrategy> strategy, types::DelegationRequest request,
      interfaces::DelegationExecutor executor, std::int64_t depth);
  async::Task<types::DelegationResult> run(types::DelegationRequest request);
  async::Task<std::optional<std::string>> resolve_agent(std::string target_id,
                                                        interfaces::Tenant tenant);
  async::Task<void> adjust_load(std::string agent_id, std::int64_t delta,
                                interfaces::Tenant tenant);
  async::Task<void> record(std::string agent_id, double duration_ms, bool completed,
                           interfaces::Tenant tenant);
  std::shared_ptr<types::DelegationResult> store(const std::string& delegation_id,
                                                 std::shared_ptr<types::DelegationResult> result);
  Entry& entry(const std::string& delegation_id);
  void finish_run(const std::string& delegation_id);
  void evict();
  async::Task<void> emit(std::string action, std::string delegation_id, Value data);

  DelegationEngineOptions options_;
  // The registry when it is exactly the in-memory one (not a class derived from it): its
  // descriptors are then read and changed in place, with no update map decoded by field name.
  registry::InMemoryAgentRegistry* in_place_registry_ = nullptr;
  OrderedMap<std::string, Entry> entries_;
  std::size_t entries_in_flight_ = 0;
};

}  // namespace korvel::organization::delegation
