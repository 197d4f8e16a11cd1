// `InMemoryCollaborationEngine`: runs one collaboration request under the strategy it names and
// keeps, per tenant namespace, each run's status ("running", then the final status).
//
// Strategies are looked up in the extension registry first, then in the engine's own map (the
// seven built-ins unless a non-empty map is given). Participants are reached through the
// executor, each call's input carrying "_swarm_run_id" and "_swarm_tenant". The final status is
// derived from the "status" texts in the output: none → the strategy's own, none "completed" →
// "failed", some → "partial". A run that cannot start or whose strategy fails is answered as a
// "failed" result with metadata "error" (a CancelledError that a participant or the strategy
// raised of its own, while nothing cancelled the caller, is such a failure); a run whose caller is
// cancelled is written "cancelled" and a run whose start announcement fails "failed" before the
// error propagates. With `max_status_entries`, finished entries are evicted oldest first (never a
// running one), each of two warnings logged once per namespace.
//
//   InMemoryCollaborationEngine engine({.executor = executor, .max_status_entries = 1000});
//   types::CollaborationResult result = co_await engine.collaborate(request, "tenant-a");
//   std::string status = co_await engine.get_status(request.request_id, "tenant-a");
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "korvel/events/emitter.hpp"
#include "korvel/host/ordered_map.hpp"
#include "korvel/host/text_hash.hpp"
#include "korvel/swarm/extensions/registry.hpp"
#include "korvel/swarm/interfaces/collaboration.hpp"

namespace korvel::swarm::collaboration {

inline constexpr const char* RUNNING = "running";
inline constexpr const char* RUN_ID = "_swarm_run_id";
inline constexpr const char* TENANT = "_swarm_tenant";

using StrategyMap = OrderedMap<std::string, std::shared_ptr<interfaces::CollaborationStrategy>>;

struct CollaborationEngineOptions {
  // Without it every run fails.
  ParticipantExecutor executor = nullptr;
  std::shared_ptr<events::EventEmitter> events = nullptr;
  // A non-empty map replaces the built-in strategies and is held, not copied.
  std::shared_ptr<StrategyMap> strategies = nullptr;
  std::shared_ptr<extensions::OrganizationExtensionRegistry> extensions = nullptr;
  // Absent, 0 or negative: no bound.
  std::optional<std::int64_t> max_status_entries = std::nullopt;
  // Named namespaces; absent or 0: no cap.
  std::optional<std::int64_t> max_namespaces = std::nullopt;
};

// The status a run ends with, from the "status" texts anywhere in `result.output`.
std::string derive_status(const types::CollaborationResult& result);

class InMemoryCollaborationEngine : public interfaces::CollaborationEngine {
 public:
  explicit InMemoryCollaborationEngine(CollaborationEngineOptions options = {});

  // Each namespace ever written, with a copy of its table (request id -> status).
  OrderedMap<std::string, OrderedMap<std::string, std::string>> namespaces() const;

 protected:
  async::Task<types::CollaborationResult> do_collaborate(types::CollaborationRequest request,
                                                         interfaces::Tenant tenant) override;
  async::Task<std::string> do_get_status(std::string request_id,
                                         interfaces::Tenant tenant) override;

 private:
  using Statuses = OrderedMap<std::string, std::string>;

  Statuses& statuses(const interfaces::Tenant& tenant);
  std::shared_ptr<interfaces::CollaborationStrategy> resolve(const std::string& name) const;
  ParticipantExecutor run_scoped(std::string run_id, interfaces::Tenant tenant) const;
  types::CollaborationResult fail(const types::CollaborationRequest& request, std::string error,
                                  const interfaces::Tenant& tenant);
  void finish(const std::string& request_id, std::string status, const interfaces::Tenant& tenant);
  void evict(const interfaces::Tenant& tenant);
  async::Task<void> emit(std::string action, std::string request_id, Value data);

  ParticipantExecutor executor_;
  std::shared_ptr<events::EventEmitter> events_;
  std::shared_ptr<extensions::OrganizationExtensionRegistry> extensions_;
  OrderedMap<std::string, Statuses> status_;
  std::optional<std::int64_t> max_status_entries_;
  std::optional<std::int64_t> max_namespaces_;
  host::TextHashSet evicted_warned_;
  host::TextHashSet running_warned_;
  std::shared_ptr<StrategyMap> strategies_;
};

}  // namespace korvel::swarm::collaboration
