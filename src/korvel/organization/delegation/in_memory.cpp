#include "korvel/organization/delegation/in_memory.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <typeinfo>
#include <utility>

#include "korvel/async/cancelled_error.hpp"
#include "korvel/async/cancelling.hpp"
#include "korvel/async/context_var.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/json.hpp"
#include "korvel/host/number_text.hpp"
#include "korvel/host/record.hpp"
#include "korvel/host/text.hpp"
#include "korvel/host/timestamp.hpp"
#include "korvel/organization/delegation/strategies.hpp"
#include "korvel/organization/registry/in_memory.hpp"

namespace korvel::organization::delegation {

using types::DelegationRequest;
using types::DelegationResult;
using types::DelegationStatus;
using ResultPtr = std::shared_ptr<DelegationResult>;

namespace {

// The depth of the delegation whose run the current task belongs to; unset outside any.
async::ContextVar<std::int64_t>& running_depth() {
  static async::ContextVar<std::int64_t> depth("korvel.organization.delegation_depth");
  return depth;
}

const Value* entry_of(const Value& map, std::string_view key) {
  if (!map.is_object()) return nullptr;
  const auto found = map.find(key);
  return found == map.end() ? nullptr : &*found;
}

std::string text_of(const Value& value) {
  return value.is_string() ? value.get<std::string>() : host::str_form(value);
}

std::optional<std::string> optional_text(const Value& metadata, std::string_view key) {
  const Value* value = entry_of(metadata, key);
  if (value == nullptr || value->is_null()) return std::nullopt;
  if (!value->is_string()) {
    throw host::TypeError(fmt::format("delegation metadata '{}' must be a string or None, got {}",
                                      key, host::type_name(*value)));
  }
  return value->get<std::string>();
}

ResultPtr failed(const std::string& delegation_id, std::string error) {
  return std::make_shared<DelegationResult>(DelegationResult{.delegation_id = delegation_id,
                                                             .status = DelegationStatus::FAILED,
                                                             .error = std::move(error)});
}

// The agent's input: the task's "input" as text, or without one the whole task as JSON.
std::string input_text(const Value& task_input) {
  if (const Value* input = entry_of(task_input, "input"); input != nullptr && !input->is_null()) {
    return text_of(*input);
  }
  return host::json_dumps(task_input);
}

}  // namespace

struct InMemoryDelegationEngine::Run {
  async::TaskHandle<ResultPtr> handle{};
  bool cancel_requested = false;
};

DelegationStrategies default_delegation_strategies() {
  DelegationStrategies out;
  const std::vector<std::shared_ptr<interfaces::DelegationStrategy>> built_in = {
      std::make_shared<strategies::SingleStrategy>(), std::make_shared<strategies::RetryStrategy>(),
      std::make_shared<strategies::SequentialStrategy>(),
      std::make_shared<strategies::ParallelStrategy>(),
      std::make_shared<strategies::ConditionalStrategy>()};
  for (const auto& strategy : built_in) out.insert_or_assign(strategy->name(), strategy);
  return out;
}

InMemoryDelegationEngine::InMemoryDelegationEngine(DelegationEngineOptions options)
    : options_(std::move(options)) {
  if (options_.strategies.empty()) options_.strategies = default_delegation_strategies();
  if (auto* given = options_.registry.get();
      given != nullptr && typeid(*given) == typeid(registry::InMemoryAgentRegistry)) {
    in_place_registry_ = static_cast<registry::InMemoryAgentRegistry*>(given);
  }
}

InMemoryDelegationEngine::~InMemoryDelegationEngine() = default;

interfaces::DelegationExecutor InMemoryDelegationEngine::executor() {
  return [this](DelegationRequest request) { return run(std::move(request)); };
}

std::shared_ptr<DelegationResult> InMemoryDelegationEngine::stored_result(
    const std::string& delegation_id) const {
  const Entry* found = entries_.get(delegation_id);
  return found == nullptr ? nullptr : found->result;
}

async::Task<ResultPtr> InMemoryDelegationEngine::run_strategy(
    std::shared_ptr<interfaces::DelegationStrategy> strategy, DelegationRequest request,
    interfaces::DelegationExecutor executor, std::int64_t depth) {
  // Delegations started from inside this run (an agent loop that delegates back) count one
  // deeper, so a chain that loops ends at the limit.
  running_depth().set(depth);
  // Answered as a shared record: the handle's awaiter then copies a pointer, not the result.
  co_return std::make_shared<DelegationResult>(
      co_await strategy->execute(std::move(request), std::move(executor)));
}

async::Task<ResultPtr> InMemoryDelegationEngine::delegate(DelegationRequest request) {
  const std::string id = request.delegation_id;
  std::int64_t depth = 0;
  if (const Value* given = entry_of(request.metadata, "delegation_depth")) {
    depth = host::py_int_clamped(*given);
  }
  if (const std::int64_t outer = running_depth().get(-1); outer >= 0) {
    depth = std::max(depth, outer + 1);
  }
  if (depth >= options_.max_depth) {
    co_return store(
        id, failed(id, fmt::format("max delegation depth exceeded ({})", options_.max_depth)));
  }
  const Value* named = entry_of(request.metadata, "strategy");
  const std::string name = named == nullptr ? "single" : text_of(*named);
  const auto* found = options_.strategies.get(name);
  if (found == nullptr || !*found) {
    co_return store(id, failed(id, "unknown delegation strategy: " + name));
  }
  std::shared_ptr<interfaces::DelegationStrategy> strategy = *found;

  // Without an emitter the payloads are not built at all: they cost as much as the run itself.
  if (options_.events) co_await emit("started", id, Value{{"strategy", name}});

  auto run_state = std::make_shared<Run>();
  {
    Entry& kept = entry(id);
    kept.request = request;
    if (kept.in_flight++ == 0) ++entries_in_flight_;
    kept.run = run_state;
  }
  run_state->handle =
      async::spawn(run_strategy(std::move(strategy), std::move(request), executor(), depth));

  ResultPtr outcome;
  std::exception_ptr error;
  bool cancelled = false;
  bool caller_cancelled = false;
  async::CancelMark mark;
  try {
    outcome = co_await run_state->handle;
  } catch (const async::CancelledError&) {
    // However the wait ends cancelled (a cancel of this caller, one `cancel` asked for, or one the
    // strategy or its target raised of its own), the delegation ends CANCELLED. Only a cancel of
    // this caller that `cancel` did not ask for is passed on, once the result is stored.
    cancelled = true;
    caller_cancelled = mark.caller_cancelled() && !run_state->cancel_requested;
    error = std::current_exception();
  } catch (...) {
    error = std::current_exception();
  }
  finish_run(id);
  if (error && !cancelled) std::rethrow_exception(error);

  auto result = cancelled ? std::make_shared<DelegationResult>(
                                DelegationResult{.delegation_id = id,
                                                 .status = DelegationStatus::CANCELLED,
                                                 .error = "delegation cancelled"})
                          : std::move(outcome);
  result->delegation_id = id;
  const bool completed = result->status == DelegationStatus::COMPLETED;
  if (options_.events) {
    co_await emit(completed ? "completed" : "failed", id,
                  Value{{"status", to_string(result->status)}});
  }
  store(id, result);
  // The caller's own cancellation is recorded above and then passed on, as every cancellation is.
  if (caller_cancelled) std::rethrow_exception(error);
  co_return result;
}

async::Task<DelegationResult> InMemoryDelegationEngine::run(DelegationRequest request) {
  const std::string& target = request.target_agent_id;
  if (!options_.agent_runtime) {
    co_return *failed(request.delegation_id, "no agent runtime configured");
  }
  const interfaces::Tenant tenant = optional_text(request.metadata, "tenant");
  const std::optional<std::string> loop = co_await resolve_agent(target, tenant);
  if (!loop) co_return *failed(request.delegation_id, "unknown target agent: " + target);

  std::int64_t max_iterations = 10;
  if (const Value* given = entry_of(request.metadata, "max_iterations")) {
    max_iterations = host::py_int_clamped(*given);
  }
  runtime::agent::AgentRequest agent_request{
      .name = *loop,
      .input = input_text(request.task_input),
      .conversation_id = optional_text(request.metadata, "conversation_id"),
      .max_iterations = max_iterations,
      .timeout = request.timeout};

  const double start_ms = host::monotonic_ms();
  co_await adjust_load(target, +1, tenant);
  std::optional<runtime::agent::AgentResult> answer;
  std::exception_ptr error;
  try {
    answer = co_await options_.agent_runtime->execute(std::move(agent_request));
  } catch (...) {
    error = std::current_exception();
  }
  co_await adjust_load(target, -1, tenant);
  if (error) std::rethrow_exception(error);
  const double duration_ms = host::monotonic_ms() - start_ms;

  const bool completed = answer->status == runtime::agent::AgentStatus::COMPLETED;
  co_await record(target, duration_ms, completed, tenant);
  if (completed) {
    co_return DelegationResult{.delegation_id = request.delegation_id,
                               .status = DelegationStatus::COMPLETED,
                               .output = Value{{"output", answer->output},
                                               {"iterations", answer->iterations},
                                               {"cost", answer->cost},
                                               {"usage", host::to_value(answer->usage)}},
                               .duration_ms = duration_ms};
  }
  co_return DelegationResult{.delegation_id = request.delegation_id,
                             .status = DelegationStatus::FAILED,
                             .output = Value{{"output", answer->output}},
                             .error = "agent status: " + to_string(answer->status),
                             .duration_ms = duration_ms};
}

async::Task<std::optional<std::string>> InMemoryDelegationEngine::resolve_agent(
    std::string target_id, interfaces::Tenant tenant) {
  if (!options_.registry) co_return target_id;
  const auto agent = in_place_registry_ != nullptr
                         ? in_place_registry_->get_now(target_id, tenant)
                         : co_await options_.registry->get(target_id, tenant);
  if (!agent) co_return std::nullopt;
  if (const Value* loop = entry_of(agent->config, "loop"); loop != nullptr && host::truthy(*loop)) {
    co_return text_of(*loop);
  }
  if (agent->agent_type == "chat" || agent->agent_type == "react") co_return agent->agent_type;
  co_return "chat";
}

async::Task<void> InMemoryDelegationEngine::adjust_load(std::string agent_id, std::int64_t delta,
                                                        interfaces::Tenant tenant) {
  if (!options_.registry) co_return;
  if (in_place_registry_ != nullptr) {
    if (const auto agent = in_place_registry_->get_now(agent_id, tenant)) {
      agent->current_load = std::max<std::int64_t>(0, agent->current_load + delta);
    }
    co_return;
  }
  const auto agent = co_await options_.registry->get(agent_id, tenant);
  if (!agent) co_return;
  const std::int64_t load = std::max<std::int64_t>(0, agent->current_load + delta);
  co_await options_.registry->update(agent_id, Value{{"current_load", load}}, tenant);
}

async::Task<void> InMemoryDelegationEngine::record(std::string agent_id, double duration_ms,
                                                   bool completed, interfaces::Tenant tenant) {
  if (!options_.registry) co_return;
  const auto agent = in_place_registry_ != nullptr
                         ? in_place_registry_->get_now(agent_id, tenant)
                         : co_await options_.registry->get(agent_id, tenant);
  if (!agent) co_return;
  const double latency = (1 - EMA_ALPHA) * agent->avg_latency_ms + EMA_ALPHA * duration_ms;
  const double success =
      (1 - EMA_ALPHA) * agent->success_rate + EMA_ALPHA * (completed ? 1.0 : 0.0);
  const std::int64_t usage = agent->usage_count + 1;
  if (in_place_registry_ != nullptr) {
    agent->avg_latency_ms = latency;
    agent->success_rate = success;
    agent->usage_count = usage;
    co_return;
  }
  co_await options_.registry->update(
      agent_id,
      Value{{"avg_latency_ms", latency}, {"success_rate", success}, {"usage_count", usage}},
      tenant);
}

async::Task<ResultPtr> InMemoryDelegationEngine::escalate(std::string delegation_id,
                                                          std::string reason) {
  const Entry* kept = entries_.get(delegation_id);
  ResultPtr result =
      kept != nullptr && kept->result
          ? kept->result
          : std::make_shared<DelegationResult>(DelegationResult{.delegation_id = delegation_id});
  result->status = DelegationStatus::ESCALATED;
  result->error = reason;
  store(delegation_id, result);
  co_await emit("escalated", delegation_id, Value{{"reason", reason}});
  co_return result;
}

async::Task<ResultPtr> InMemoryDelegationEngine::retry(std::string delegation_id) {
  const Entry* kept = entries_.get(delegation_id);
  if (kept == nullptr || !kept->request) co_return failed(delegation_id, "unknown delegation");
  DelegationRequest request = *kept->request;
  co_return co_await delegate(std::move(request));
}

async::Task<void> InMemoryDelegationEngine::cancel(std::string delegation_id) {
  Entry* kept = entries_.get(delegation_id);
  if (kept == nullptr) co_return;
  if (kept->run && kept->run->handle.valid() && !kept->run->handle.done()) {
    kept->run->cancel_requested = true;
    kept->run->handle.cancel();
  }
  if (kept->result) kept->result->status = DelegationStatus::CANCELLED;
}

InMemoryDelegationEngine::Entry& InMemoryDelegationEngine::entry(const std::string& delegation_id) {
  return entries_[delegation_id];
}

ResultPtr InMemoryDelegationEngine::store(const std::string& delegation_id, ResultPtr result) {
  entry(delegation_id).result = result;
  evict();
  return result;
}

void InMemoryDelegationEngine::finish_run(const std::string& delegation_id) {
  Entry* kept = entries_.get(delegation_id);
  if (kept == nullptr || kept->in_flight == 0) return;
  kept->run.reset();
  if (--kept->in_flight == 0) --entries_in_flight_;
}

void InMemoryDelegationEngine::evict() {
  while (entries_.size() - entries_in_flight_ > options_.max_retained) {
    auto oldest = entries_.begin();
    while (oldest != entries_.end() && oldest->second.in_flight > 0) ++oldest;
    if (oldest == entries_.end()) return;
    entries_.erase(oldest);
  }
}

async::Task<void> InMemoryDelegationEngine::emit(std::string action, std::string delegation_id,
                                                 Value data) {
  if (!options_.events) co_return;
  Value payload{{"delegation_id", std::move(delegation_id)}};
  for (auto& [key, value] : data.items()) payload[key] = std::move(value);
  co_await options_.events->emit("organization.delegation." + action, std::move(payload));
}

}  // namespace korvel::organization::delegation
