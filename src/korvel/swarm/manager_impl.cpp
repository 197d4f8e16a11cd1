#include "korvel/swarm/manager_impl.hpp"

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include "korvel/host/enum.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/record.hpp"
#include "korvel/host/text.hpp"
#include "korvel/organization/policy/conditions.hpp"
#include "korvel/swarm/types/errors.hpp"

namespace korvel::swarm {

namespace {

using interfaces::Tenant;
using types::SwarmError;
using types::SwarmRequest;
using types::SwarmResult;

template <class T>
T& require(const std::shared_ptr<T>& component, std::string_view name) {
  if (!component) throw SwarmError(std::string(name) + " component not configured");
  return *component;
}

// A value written into a resource or handed on as a name: text as it is, null as nothing.
std::string text_of(const Value& value) {
  return value.is_null() ? std::string() : str_form(value);
}

// Null and empty values read as an empty map; any other value that is no map cannot be read.
const Value& map_or_empty(const Value& value, std::string_view what) {
  static const Value empty = Value::object();
  if (value.is_object()) return value;
  if (!truthy(value)) return empty;
  throw host::TypeError(fmt::format("{} must be a map, not {}", what, host::type_name(value)));
}

// The proposal a consensus call works on: the metadata's "proposal_id" when set, else the
// request's own id.
std::string proposal_id_of(const Value& metadata, const std::string& request_id) {
  const Value* given = find_key(metadata, "proposal_id");
  return given && truthy(*given) ? text_of(*given) : request_id;
}

SwarmResult denial(const SwarmRequest& request, std::string reason) {
  return SwarmResult{.request_id = request.request_id,
                     .status = "denied",
                     .output = Value{{"reason", std::move(reason)}}};
}

SwarmResult failure(const SwarmRequest& request, std::string error) {
  return SwarmResult{.request_id = request.request_id,
                     .status = "failed",
                     .output = Value{{"error", std::move(error)}}};
}

std::string_view communication_event(std::string_view verb) {
  for (const auto& entry : COMMUNICATION_EVENTS) {
    if (entry.key == verb) return entry.value;
  }
  throw host::KeyError(host::repr_string(verb));
}

// What policy rules see: the request's metadata with `used` (the values the operation acts on,
// as it reads them: a map, or null) laid over it, under the manager's own keys, and the task
// under "task". The ids and names laid over are text, as `policy::text_fields` tells the rules. The
// task's own id and capabilities win over task metadata of those names, so a caller cannot hide
// from a rule what the task really is.
Value guard_context(const SwarmRequest& request, const std::string& operation, const Tenant& tenant,
                    const Value& used) {
  Value context = Value::object();
  for (const auto& [key, value] : map_or_empty(request.metadata, "request metadata").items()) {
    context[key] = value;
  }
  for (const auto& [key, value] : map_or_empty(used, "operation values").items()) {
    context[key] = value;
  }
  context["organization_id"] = request.organization_id ? Value(*request.organization_id) : Value();
  context["operation"] = operation;
  context["participants"] = request.participants ? Value(*request.participants) : Value::array();
  context["tenant"] = tenant ? Value(*tenant) : Value();
  if (request.task) {
    Value task{{"task_id", request.task->task_id},
               {"required_capabilities", request.task->required_capabilities}};
    for (const auto& [key, value] : map_or_empty(request.task->metadata, "task metadata").items()) {
      if (key != "task_id" && key != "required_capabilities") task[key] = value;
    }
    context["task"] = std::move(task);
  }
  return context;
}

// `used` with each id whose text is the printed form of a number or truth value ("42", "1.5",
// "True") in that value, when there is one: for a policy manager that does not read rules'
// literals on ids as id texts, a rule written with the number callers send meets it there.
std::optional<Value> ids_respelt(const Value& used) {
  if (!used.is_object()) return std::nullopt;
  Value respelt = used;
  bool differs = false;
  for (const char* id : {"conflict_id", "proposal_id"}) {
    const Value* text = find_key(used, id);
    if (!text || !text->is_string()) continue;
    if (auto value = organization::policy::value_printed_as(text->get_ref<const std::string&>())) {
      respelt[id] = std::move(*value);
      differs = true;
    }
  }
  if (!differs) return std::nullopt;
  return respelt;
}

// A ballot map of the request as a `Vote` on `proposal_id`. Only `Vote` fields may appear, and
// never the proposal id, which is the call's own.
interfaces::VotePtr ballot(const Value& entry, std::size_t position,
                           const std::string& proposal_id) {
  if (!entry.is_object()) {
    throw host::TypeError(fmt::format("ballot {} of 'votes' must be a map, not {}", position,
                                      host::type_name(entry)));
  }
  static const std::vector<std::string_view> fields = host::field_names<types::Vote>();
  for (const auto& [key, value] : entry.items()) {
    if (key == "proposal_id") {
      throw host::TypeError(
          fmt::format("ballot {} of 'votes' may not carry 'proposal_id': the ballot is cast on "
                      "the call's proposal {}",
                      position, host::repr_string(proposal_id)));
    }
    if (std::find(fields.begin(), fields.end(), key) == fields.end()) {
      throw host::TypeError(fmt::format("ballot {} of 'votes' has {}, which is no Vote field",
                                        position, host::repr_string(key)));
    }
  }
  auto vote = std::make_shared<types::Vote>(host::from_value<types::Vote>(entry));
  vote->proposal_id = proposal_id;
  return vote;
}

// Whether a conflict resolution is final: metadata "reached" absent or true.
bool reached(const types::ConflictResolution& resolution) {
  const Value* flag =
      resolution.metadata.is_object() ? find_key(resolution.metadata, "reached") : nullptr;
  return !flag || truthy(*flag);
}

types::CollaborationStrategyType strategy_of(const Value& given) {
  if (!given.is_string()) {
    host::internal::throw_invalid_enum_value(host::repr(given), "CollaborationStrategyType");
  }
  return types::CollaborationStrategyType::parse(given.get<std::string>());
}

}  // namespace

std::string resource_for(std::string_view operation, const SwarmRequest& request) {
  const Value& meta = map_or_empty(request.metadata, "request metadata");
  if (operation == "distribute") {
    return "swarm/task/" + (request.task ? request.task->task_id : std::string());
  }
  if (operation == "collaborate") return "swarm/session/" + request.request_id;
  if (operation == "reach_consensus") {
    return "swarm/proposal/" + proposal_id_of(meta, request.request_id);
  }
  if (operation == "resolve_conflict") {
    const Value* conflict_id = find_key(meta, "conflict_id");
    return "swarm/conflict/" + (conflict_id ? text_of(*conflict_id) : std::string());
  }
  if (operation == "register" || operation == "unregister") {
    return "swarm/organization/" + request.organization_id.value_or(std::string());
  }
  if (operation == "query") return "swarm/registry";
  if (operation == "communication") return "swarm/communication/" + request.request_id;
  return "swarm/" + std::string(operation) + "/" + request.request_id;
}

InMemorySwarmManager::InMemorySwarmManager(SwarmManagerComponents components)
    : components_(std::move(components)) {}

// ---- guard ----

async::Task<std::optional<SwarmResult>> InMemorySwarmManager::guard(const SwarmRequest& request,
                                                                    std::string operation,
                                                                    Tenant tenant,
                                                                    std::string event, Value used) {
  if (event.empty()) event = operation;
  if (components_.policy) {
    interfaces::PolicyManager& policy = *components_.policy;
    std::optional<Value> respelt;
    if (!policy.reads_ids_as_text()) respelt = ids_respelt(used);
    Value context = guard_context(request, operation, tenant, used);
    bool allowed = co_await policy.evaluate(operation, std::move(context), tenant);
    if (allowed && respelt) {
      Value spelt = guard_context(request, operation, tenant, *respelt);
      allowed = co_await policy.evaluate(operation, std::move(spelt), tenant);
    }
    if (!allowed) {
      co_await audit(event, request, "denied", tenant);
      co_return denial(request, "policy denied " + operation);
    }
  }
  if (components_.security) {
    interfaces::SecurityManager& security = *components_.security;
    const std::string actor = request.organization_id.value_or(std::string());
    if (!co_await security.check_permission(actor, operation, tenant)) {
      co_await audit(event, request, "denied", tenant);
      co_return denial(request, "permission denied for " + operation);
    }
    if (!security.resource_patterns(actor, tenant).empty()) {
      std::string resource = resource_for(operation, request);
      if (!co_await security.validate_access(actor, resource, tenant)) {
        co_await audit(event, request, "denied", tenant);
        co_return denial(request, "resource " + resource + " is outside the patterns granted to " +
                                      host::repr_string(actor));
      }
    }
  }
  co_await audit(event, request, "allowed", tenant);
  co_return std::nullopt;
}

async::Task<void> InMemorySwarmManager::guard_or_raise(const SwarmRequest& request,
                                                       std::string operation, Tenant tenant,
                                                       std::string event) {
  std::optional<SwarmResult> refused =
      co_await guard(request, operation, std::move(tenant), std::move(event));
  if (!refused) co_return;
  const Value* reason = find_key(refused->output, "reason");
  throw SwarmError(reason ? str_form(*reason) : operation + " denied");
}

async::Task<void> InMemorySwarmManager::guard_communication(std::string actor,
                                                            std::string request_id,
                                                            std::string_view verb, Tenant tenant) {
  SwarmRequest request{.request_id = std::move(request_id)};
  if (!actor.empty()) request.organization_id = std::move(actor);
  std::string event(communication_event(verb));
  co_await guard_or_raise(request, "communication", std::move(tenant), std::move(event));
}

async::Task<void> InMemorySwarmManager::audit(std::string event, const SwarmRequest& request,
                                              std::string verdict, Tenant tenant) {
  if (!components_.security) co_return;
  co_await components_.security->audit_log(
      "swarm." + event, request.organization_id.value_or(std::string()), request.request_id,
      Value{{"verdict", std::move(verdict)}}, std::move(tenant));
}

// ---- collaboration and distribution ----

async::Task<SwarmResult> InMemorySwarmManager::do_collaborate(SwarmRequest request, Tenant tenant) {
  interfaces::CollaborationEngine& engine = require(components_.collaboration, "collaboration");
  if (auto refused = co_await guard(request, "collaborate", tenant)) co_return std::move(*refused);
  Value metadata = map_or_empty(request.metadata, "request metadata");
  const Value* named = find_key(metadata, "strategy");
  types::CollaborationStrategyType strategy =
      named ? strategy_of(*named) : components_.default_collaboration_strategy;
  std::vector<std::string> participants = request.participants.value_or(std::vector<std::string>());
  Value task = Value::object();
  if (request.task) {
    task = request.task->input_data;
  } else if (const Value* given = find_key(metadata, "task")) {
    task = *given;
  }
  std::shared_ptr<types::CollaborationSession> session;
  if (components_.session) {
    session = std::make_shared<types::CollaborationSession>(types::CollaborationSession{
        .session_id = request.request_id,
        .status = types::SessionStatus::ACTIVE,
        .participants = participants,
        .strategy = strategy,
        .metadata = metadata,
    });
    co_await components_.session->create(session, tenant);
  }
  types::CollaborationRequest run{
      .request_id = request.request_id,
      .organization_id = request.organization_id.value_or(std::string()),
      .strategy = strategy,
      .participants = std::move(participants),
      .task = std::move(task),
      .metadata = std::move(metadata),
  };
  types::CollaborationResult result;
  try {
    result = co_await engine.collaborate(std::move(run), tenant);
  } catch (...) {
    // A run that raised or was cancelled is over: leaving its session ACTIVE would keep it live
    // (never evictable) until a time-out, if one is set at all.
    if (session) session->status = types::SessionStatus::FAILED;
    throw;
  }
  if (session) {
    session->status =
        result.status == "failed" ? types::SessionStatus::FAILED : types::SessionStatus::COMPLETED;
  }
  co_return SwarmResult{.request_id = request.request_id,
                        .status = std::move(result.status),
                        .output = std::move(result.output),
                        .metadata = std::move(result.metadata)};
}

async::Task<SwarmResult> InMemorySwarmManager::do_distribute(SwarmRequest request, Tenant tenant) {
  interfaces::TaskDistributor& distributor = require(components_.distribution, "distribution");
  interfaces::AgentOrganizationRegistry& registry = require(components_.registry, "registry");
  if (!request.task) throw SwarmError("distribute requires request.task");
  if (auto refused = co_await guard(request, "distribute", tenant)) co_return std::move(*refused);
  interfaces::OrganizationList organizations =
      co_await registry.list_organizations(std::nullopt, tenant);
  interfaces::AssignmentPtr assignment;
  std::optional<std::string> refusal;
  try {
    assignment = co_await distributor.distribute(request.task, std::move(organizations), tenant);
  } catch (const types::DistributionError& e) {
    refusal = e.what();
  }
  if (refusal) co_return failure(request, std::move(*refusal));
  if (!assignment) throw host::TypeError("the task distributor answered no assignment");
  co_return SwarmResult{.request_id = request.request_id,
                        .status = "assigned",
                        .output = Value{{"assignment_id", assignment->assignment_id},
                                        {"organization_id", assignment->organization_id}}};
}

// ---- consensus and conflicts ----

async::Task<SwarmResult> InMemorySwarmManager::do_reach_consensus(SwarmRequest request,
                                                                  Tenant tenant) {
  interfaces::ConsensusEngine& engine = require(components_.consensus, "consensus");
  // The proposal keeps the request's metadata, and the human strategy decides by its
  // "human_decision": only record_human_decision may write that, never any allowed caller.
  if (request.metadata.is_object()) {
    for (const char* key : {"human_decision", "decided_by"}) {
      if (request.metadata.contains(key)) {
        throw SwarmError(fmt::format(
            "reach_consensus metadata may not carry {}: a human decision is entered with the "
            "consensus engine's record_human_decision",
            host::repr_string(key)));
      }
    }
  }
  const Value metadata = map_or_empty(request.metadata, "request metadata");
  const std::string proposal_id = proposal_id_of(metadata, request.request_id);
  if (auto refused = co_await guard(request, "reach_consensus", tenant, {},
                                    Value{{"proposal_id", proposal_id}})) {
    co_return std::move(*refused);
  }
  co_await engine.propose(std::make_shared<types::Proposal>(
                              types::Proposal{.proposal_id = proposal_id, .metadata = metadata}),
                          tenant);
  const Value* votes = find_key(metadata, "votes");
  if (votes && !votes->is_array()) {
    throw host::TypeError(
        fmt::format("'votes' must be a list of ballot maps, not {}", host::type_name(*votes)));
  }
  consensus::ConsensusOutcome outcome;
  std::optional<std::string> refusal;
  try {
    if (votes) {
      for (std::size_t i = 0; i < votes->size(); ++i) {
        co_await engine.vote(ballot((*votes)[i], i, proposal_id), tenant);
      }
    }
    outcome = co_await engine.get_result(proposal_id, tenant);
  } catch (const types::ConsensusError& e) {
    refusal = e.what();
  }
  if (refusal) co_return failure(request, std::move(*refusal));
  co_return SwarmResult{.request_id = request.request_id,
                        .status = outcome.reached ? "reached" : "pending",
                        .output = Value{{"decision", outcome.decision},
                                        {"reached", outcome.reached},
                                        {"tally", outcome.tally},
                                        {"total_votes", outcome.total_votes}}};
}

async::Task<SwarmResult> InMemorySwarmManager::do_resolve_conflict(SwarmRequest request,
                                                                   Tenant tenant) {
  interfaces::ConflictResolver& resolver = require(components_.conflict, "conflict");
  const Value& metadata = map_or_empty(request.metadata, "request metadata");
  const Value* given_id = find_key(metadata, "conflict_id");
  std::optional<std::string> conflict_id;
  if (given_id && truthy(*given_id)) conflict_id = text_of(*given_id);
  const Value* named = find_key(metadata, "strategy");
  std::string strategy = named ? text_of(*named) : std::string("priority");
  Value used = Value::object();
  if (conflict_id) used["conflict_id"] = *conflict_id;
  used["strategy"] = strategy;
  if (auto refused = co_await guard(request, "resolve_conflict", tenant, {}, std::move(used))) {
    co_return std::move(*refused);
  }
  if (!conflict_id) throw SwarmError("resolve_conflict requires metadata['conflict_id']");
  types::ConflictResolution resolution;
  std::optional<std::string> refusal;
  try {
    resolution = co_await resolver.resolve(*conflict_id, strategy, tenant);
  } catch (const types::ConflictResolutionError& e) {
    refusal = e.what();
  }
  if (refusal) co_return failure(request, std::move(*refusal));
  co_return SwarmResult{
      .request_id = request.request_id,
      .status = reached(resolution) ? "resolved" : "pending",
      .output = Value{{"resolution", resolution.resolution}, {"strategy", std::move(strategy)}}};
}

// ---- membership and query ----

async::Task<void> InMemorySwarmManager::register_organization(
    interfaces::OrganizationPtr descriptor, Tenant tenant) {
  interfaces::AgentOrganizationRegistry& registry = require(components_.registry, "registry");
  if (!descriptor) throw host::TypeError("descriptor must not be null");
  SwarmRequest request{.request_id = "register:" + descriptor->organization_id,
                       .metadata = Value{{"capabilities", descriptor->capabilities}}};
  if (!descriptor->organization_id.empty()) request.organization_id = descriptor->organization_id;
  co_await guard_or_raise(request, "register", tenant);
  std::exception_ptr failed;
  std::string failed_class;
  try {
    co_await registry.register_(std::move(descriptor), tenant);
  } catch (const SwarmError& e) {
    failed = std::current_exception();
    failed_class = std::string(e.class_name());
  }
  if (!failed) co_return;
  co_await audit("register", request, "failed:" + failed_class, tenant);
  std::rethrow_exception(failed);
}

async::Task<void> InMemorySwarmManager::unregister_organization(std::string organization_id,
                                                                Tenant tenant) {
  interfaces::AgentOrganizationRegistry& registry = require(components_.registry, "registry");
  SwarmRequest request{.request_id = "unregister:" + organization_id};
  if (!organization_id.empty()) request.organization_id = organization_id;
  co_await guard_or_raise(request, "unregister", tenant);
  co_await registry.unregister(std::move(organization_id), std::move(tenant));
}

async::Task<SwarmResult> InMemorySwarmManager::do_query(SwarmRequest request, Tenant tenant) {
  if (auto refused = co_await guard(request, "query", tenant)) co_return std::move(*refused);
  Value organizations = Value::array();
  if (components_.registry) {
    for (const auto& org :
         co_await components_.registry->list_organizations(std::nullopt, tenant)) {
      organizations.push_back(org->organization_id);
    }
  }
  std::size_t sessions = 0;
  if (components_.session) {
    sessions = (co_await components_.session->list_sessions(std::nullopt, tenant)).size();
  }
  std::size_t conflicts = 0;
  if (components_.conflict)
    conflicts = (co_await components_.conflict->get_conflicts(tenant)).size();
  const std::size_t organization_count = organizations.size();
  co_return SwarmResult{.request_id = request.request_id,
                        .status = "success",
                        .output = Value{{"organization_count", organization_count},
                                        {"organizations", std::move(organizations)},
                                        {"session_count", sessions},
                                        {"conflict_count", conflicts}}};
}

async::Task<bool> InMemorySwarmManager::do_health_check() {
  co_return components_.collaboration || components_.distribution || components_.consensus ||
      components_.conflict;
}

// ---- messaging ----

async::Task<types::Message> InMemorySwarmManager::send(types::MessageEnvelope envelope,
                                                       Tenant tenant) {
  interfaces::CommunicationRuntime& runtime = require(components_.communication, "communication");
  if (!envelope.message) throw host::TypeError("the envelope carries no message");
  co_await guard_communication(envelope.message->sender_id, "send:" + envelope.message->receiver_id,
                               "send", tenant);
  co_return co_await runtime.send(std::move(envelope), std::move(tenant));
}

async::Task<interfaces::MessageList> InMemorySwarmManager::broadcast(
    std::string sender_id, Value content, std::optional<std::vector<std::string>> receiver_ids,
    Tenant tenant) {
  interfaces::CommunicationRuntime& runtime = require(components_.communication, "communication");
  co_await guard_communication(sender_id, "broadcast:" + sender_id, "broadcast", tenant);
  co_return co_await runtime.broadcast(std::move(sender_id), std::move(content),
                                       std::move(receiver_ids), std::move(tenant));
}

async::Task<interfaces::MessageList> InMemorySwarmManager::multicast(
    std::string sender_id, Value content, std::vector<std::string> receiver_ids, Tenant tenant) {
  interfaces::CommunicationRuntime& runtime = require(components_.communication, "communication");
  co_await guard_communication(sender_id, "multicast:" + sender_id, "multicast", tenant);
  co_return co_await runtime.multicast(std::move(sender_id), std::move(content),
                                       std::move(receiver_ids), std::move(tenant));
}

async::Task<std::string> InMemorySwarmManager::subscribe(std::string topic,
                                                         std::string subscriber_id, Tenant tenant) {
  interfaces::CommunicationRuntime& runtime = require(components_.communication, "communication");
  co_await guard_communication(subscriber_id, "subscribe:" + topic, "subscribe", tenant);
  co_return co_await runtime.subscribe(std::move(topic), std::move(subscriber_id),
                                       std::move(tenant));
}

async::Task<void> InMemorySwarmManager::unsubscribe(std::string subscription_id,
                                                    std::string subscriber_id, Tenant tenant) {
  interfaces::CommunicationRuntime& runtime = require(components_.communication, "communication");
  co_await guard_communication(subscriber_id, "unsubscribe:" + subscription_id, "unsubscribe",
                               tenant);
  co_await runtime.unsubscribe(std::move(subscription_id), std::move(subscriber_id),
                               std::move(tenant));
}

async::Task<std::vector<std::string>> InMemorySwarmManager::subscribers(std::string topic,
                                                                        Tenant tenant) {
  interfaces::CommunicationRuntime& runtime = require(components_.communication, "communication");
  co_return co_await runtime.subscribers(std::move(topic), std::move(tenant));
}

async::Task<interfaces::MessageList> InMemorySwarmManager::publish(std::string topic,
                                                                   std::string sender_id,
                                                                   Value content, Tenant tenant) {
  interfaces::CommunicationRuntime& runtime = require(components_.communication, "communication");
  co_await guard_communication(sender_id, "publish:" + topic, "publish", tenant);
  co_return co_await runtime.publish(std::move(topic), std::move(sender_id), std::move(content),
                                     std::move(tenant));
}

async::Task<types::Message> InMemorySwarmManager::reply(types::MessageEnvelope envelope,
                                                        std::string correlation_id, Tenant tenant) {
  interfaces::CommunicationRuntime& runtime = require(components_.communication, "communication");
  if (!envelope.message) throw host::TypeError("the envelope carries no message");
  co_await guard_communication(envelope.message->sender_id, "reply:" + correlation_id, "reply",
                               tenant);
  co_return co_await runtime.reply(std::move(envelope), std::move(correlation_id),
                                   std::move(tenant));
}

async::Task<types::Message> InMemorySwarmManager::await_reply(std::string correlation_id,
                                                              std::string requester_id,
                                                              double timeout, Tenant tenant) {
  interfaces::CommunicationRuntime& runtime = require(components_.communication, "communication");
  co_await guard_communication(requester_id, "await_reply:" + correlation_id, "await_reply",
                               tenant);
  co_return co_await runtime.await_reply(std::move(correlation_id), std::move(requester_id),
                                         timeout, std::move(tenant));
}

async::Task<interfaces::MessageList> InMemorySwarmManager::get_messages(std::string organization_id,
                                                                        Tenant tenant) {
  interfaces::CommunicationRuntime& runtime = require(components_.communication, "communication");
  co_await guard_communication(organization_id, "inbox:" + organization_id, "get_messages", tenant);
  co_return co_await runtime.get_messages(std::move(organization_id), std::move(tenant));
}

// ---- accessors ----

const std::shared_ptr<interfaces::AgentOrganizationRegistry>& InMemorySwarmManager::registry()
    const {
  require(components_.registry, "registry");
  return components_.registry;
}

const std::shared_ptr<interfaces::ConflictResolver>& InMemorySwarmManager::conflicts() const {
  require(components_.conflict, "conflict");
  return components_.conflict;
}

const std::shared_ptr<interfaces::CommunicationRuntime>& InMemorySwarmManager::communication()
    const {
  require(components_.communication, "communication");
  return components_.communication;
}

const std::shared_ptr<interfaces::TaskDistributor>& InMemorySwarmManager::distribution() const {
  require(components_.distribution, "distribution");
  return components_.distribution;
}

const std::shared_ptr<interfaces::PolicyManager>& InMemorySwarmManager::policy() const {
  require(components_.policy, "policy");
  return components_.policy;
}

const std::shared_ptr<interfaces::SecurityManager>& InMemorySwarmManager::security() const {
  require(components_.security, "security");
  return components_.security;
}

}  // namespace korvel::swarm
