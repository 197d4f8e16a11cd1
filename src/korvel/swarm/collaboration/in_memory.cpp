#include "korvel/swarm/collaboration/in_memory.hpp"

#include <vector>

#include "korvel/async/cancellation_reason.hpp"
#include "korvel/async/cancelled_error.hpp"
#include "korvel/async/cancelling.hpp"
#include "korvel/host/text.hpp"
#include "korvel/logging/named_logger.hpp"
#include "korvel/swarm/buckets.hpp"
#include "korvel/swarm/collaboration/strategies.hpp"
#include "korvel/swarm/types/errors.hpp"

namespace korvel::swarm::collaboration {

namespace {

constexpr const char* kLogger = "korvel.swarm.collaboration.in_memory";

std::shared_ptr<StrategyMap> builtin_strategies() {
  auto map = std::make_shared<StrategyMap>();
  std::shared_ptr<interfaces::CollaborationStrategy> all[] = {
      std::make_shared<strategies::PeerToPeerStrategy>(),
      std::make_shared<strategies::HubAndSpokeStrategy>(),
      std::make_shared<strategies::HierarchicalStrategy>(),
      std::make_shared<strategies::FederatedStrategy>(),
      std::make_shared<strategies::MarketplaceStrategy>(),
      std::make_shared<strategies::BlackboardStrategy>(),
      std::make_shared<strategies::SwarmStrategy>(),
  };
  for (auto& strategy : all) map->insert_or_assign(strategy->name(), std::move(strategy));
  return map;
}

// What every participant call of one run shares; held once per run, not copied per call.
struct RunScope {
  ParticipantExecutor executor;
  std::string run_id;
  interfaces::Tenant tenant;
};

async::Task<Value> call_scoped(std::shared_ptr<const RunScope> scope, std::string participant,
                               Value input) {
  // The strategy hands each call its own input, so it is extended in place.
  Value scoped = input.is_object() ? std::move(input) : Value::object();
  scoped.get_ref<Value::object_t&>().reserve(scoped.size() + 2);
  scoped[RUN_ID] = scope->run_id;
  scoped[TENANT] = scope->tenant ? Value(*scope->tenant) : Value(nullptr);
  co_return co_await scope->executor(std::move(participant), std::move(scoped));
}

}  // namespace

std::string derive_status(const types::CollaborationResult& result) {
  std::int64_t found = 0;
  std::int64_t completed = 0;
  std::vector<const Value*> stack{&result.output};
  while (!stack.empty()) {
    const Value* value = stack.back();
    stack.pop_back();
    if (value->is_object()) {
      if (const Value* status = host::find_key(*value, "status"); status && status->is_string()) {
        ++found;
        if (status->get<std::string>() == "completed") ++completed;
      }
      for (auto it = value->rbegin(); it != value->rend(); ++it) stack.push_back(&*it);
    } else if (value->is_array()) {
      for (auto it = value->rbegin(); it != value->rend(); ++it) stack.push_back(&*it);
    }
  }
  std::string own = result.status.empty() ? "completed" : result.status;
  if (found == 0) return own;
  if (completed == 0) return "failed";
  if (completed < found) return "partial";
  return own;
}

InMemoryCollaborationEngine::InMemoryCollaborationEngine(CollaborationEngineOptions options)
    : executor_(std::move(options.executor)),
      events_(std::move(options.events)),
      extensions_(std::move(options.extensions)),
      max_status_entries_(options.max_status_entries),
      max_namespaces_(options.max_namespaces),
      strategies_(options.strategies && !options.strategies->empty() ? std::move(options.strategies)
                                                                     : builtin_strategies()) {}

OrderedMap<std::string, OrderedMap<std::string, std::string>>
InMemoryCollaborationEngine::namespaces() const {
  return status_;
}

InMemoryCollaborationEngine::Statuses& InMemoryCollaborationEngine::statuses(
    const interfaces::Tenant& tenant) {
  return open_bucket(status_, tenant, [] { return Statuses{}; },
                     {.max_namespaces = max_namespaces_, .resource = "collaboration"});
}

std::shared_ptr<interfaces::CollaborationStrategy> InMemoryCollaborationEngine::resolve(
    const std::string& name) const {
  if (extensions_) {
    if (auto extension = extensions_->get_collaboration(name)) return extension;
  }
  const auto* found = strategies_->get(name);
  return found ? *found : nullptr;
}

ParticipantExecutor InMemoryCollaborationEngine::run_scoped(std::string run_id,
                                                            interfaces::Tenant tenant) const {
  if (!executor_) throw types::SwarmError("no participant executor configured");
  auto scope = std::make_shared<const RunScope>(
      RunScope{.executor = executor_, .run_id = std::move(run_id), .tenant = std::move(tenant)});
  return [scope = std::move(scope)](std::string participant, Value input) {
    return call_scoped(scope, std::move(participant), std::move(input));
  };
}

void InMemoryCollaborationEngine::finish(const std::string& request_id, std::string status,
                                         const interfaces::Tenant& tenant) {
  statuses(tenant).insert_or_assign(request_id, std::move(status));
  evict(tenant);
}

types::CollaborationResult InMemoryCollaborationEngine::fail(
    const types::CollaborationRequest& request, std::string error,
    const interfaces::Tenant& tenant) {
  finish(request.request_id, "failed", tenant);
  return types::CollaborationResult{.request_id = request.request_id,
                                    .status = "failed",
                                    .participants = request.participants,
                                    .metadata = {{"error", std::move(error)}}};
}

void InMemoryCollaborationEngine::evict(const interfaces::Tenant& tenant) {
  std::int64_t bound = max_status_entries_.value_or(0);
  if (bound <= 0) return;
  std::string name = resolve_tenant(tenant);
  Statuses* table = status_.get(name);
  auto size = [&] { return static_cast<std::int64_t>(table->size()); };
  if (!table || size() <= bound) return;
  std::vector<std::string> ids;
  for (const auto& [id, status] : *table) ids.push_back(id);
  std::int64_t evicted = 0;
  for (const std::string& id : ids) {
    if (size() <= bound) break;
    if (table->at(id) == RUNNING) continue;
    table->erase(id);
    ++evicted;
  }
  auto logger = logging::get_named_logger(kLogger);
  if (evicted > 0 && evicted_warned_.insert(name).second) {
    logger->warning(host::percent_format(
        "swarm collaboration status table for namespace %r is over max_status_entries=%d; "
        "finished runs are being evicted oldest-first, so get_status for one of them now "
        "answers 'unknown' rather than what it reported",
        {name, bound}));
  }
  if (size() > bound && running_warned_.insert(name).second) {
    logger->warning(host::percent_format(
        "swarm collaboration status table holds %d entries in namespace %r, over "
        "max_status_entries=%d, and none of the excess has finished \u2014 a running entry is "
        "never evicted, so the cap is not enforced while they run",
        {size(), name, bound}));
  }
}

async::Task<void> InMemoryCollaborationEngine::emit(std::string action, std::string request_id,
                                                    Value data) {
  if (!events_) co_return;
  Value payload = {{"request_id", std::move(request_id)}};
  for (auto it = data.begin(); it != data.end(); ++it) payload[it.key()] = it.value();
  co_await events_->emit("swarm.collaboration." + action, std::move(payload));
}

async::Task<std::string> InMemoryCollaborationEngine::do_get_status(std::string request_id,
                                                                    interfaces::Tenant tenant) {
  Statuses empty;
  const Statuses& table = read_bucket(status_, tenant, empty);
  const std::string* status = table.get(request_id);
  co_return status ? *status : std::string("unknown");
}

async::Task<types::CollaborationResult> InMemoryCollaborationEngine::do_collaborate(
    types::CollaborationRequest request, interfaces::Tenant tenant) {
  if (!executor_) co_return fail(request, "no participant executor configured", tenant);
  std::string name = request.strategy.value();
  auto strategy = resolve(name);
  if (!strategy) co_return fail(request, "unknown collaboration strategy: " + name, tenant);
  auto session = std::make_shared<types::CollaborationSession>(types::CollaborationSession{
      .session_id = request.request_id,
      .participants = request.participants,
      .strategy = request.strategy,
  });
  statuses(tenant).insert_or_assign(request.request_id, RUNNING);
  std::optional<std::string> error;
  std::optional<types::CollaborationResult> result;
  async::CancelMark mark;
  try {
    try {
      co_await emit("started", request.request_id, {{"strategy", name}});
    } catch (const std::exception&) {
      finish(request.request_id, "failed", tenant);
      throw;
    }
    try {
      result = co_await strategy->execute(request, run_scoped(request.request_id, tenant), session);
    } catch (const std::exception& e) {
      error = e.what();
    } catch (const async::CancelledError& cancel) {
      // A participant's or the strategy's own CancelledError fails the run like any error of
      // theirs; a cancel of the caller ends it cancelled.
      if (mark.caller_cancelled()) throw;
      error = async::cancellation_reason(cancel);
    }
  } catch (const async::CancelledError&) {
    // The caller's cancel, or one the emitter raised of its own: that fails the run as its other
    // errors do.
    finish(request.request_id, mark.caller_cancelled() ? "cancelled" : "failed", tenant);
    throw;
  }
  if (error) {
    session->status = types::SessionStatus::FAILED;
    co_return fail(request, *error, tenant);
  }
  result->status = derive_status(*result);
  session->status =
      result->status == "failed" ? types::SessionStatus::FAILED : types::SessionStatus::COMPLETED;
  finish(request.request_id, result->status, tenant);
  co_await emit("completed", request.request_id, {{"status", result->status}});
  co_return std::move(*result);
}

}  // namespace korvel::swarm::collaboration
