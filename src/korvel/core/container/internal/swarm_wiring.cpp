#include "korvel/core/container/internal/swarm_wiring.hpp"

#include <utility>

#include "korvel/host/enum.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/ids.hpp"
#include "korvel/host/json.hpp"
#include "korvel/host/not_null.hpp"
#include "korvel/host/text.hpp"
#include "korvel/swarm/collaboration/in_memory.hpp"
#include "korvel/swarm/communication/in_memory.hpp"
#include "korvel/swarm/conflict/in_memory.hpp"
#include "korvel/swarm/consensus/in_memory.hpp"
#include "korvel/swarm/distribution/in_memory.hpp"
#include "korvel/swarm/policy/in_memory.hpp"
#include "korvel/swarm/registry/in_memory.hpp"
#include "korvel/swarm/security/in_memory.hpp"
#include "korvel/swarm/session/in_memory.hpp"

namespace korvel::core::internal {
namespace {

std::string escaped(std::string_view part) {
  std::string out;
  out.reserve(part.size());
  for (char c : part) {
    if (c == '%') {
      out += "%25";
    } else if (c == ':') {
      out += "%3A";
    } else {
      out += c;
    }
  }
  return out;
}

// Removes `key` from `payload` and answers its value (null when absent).
Value take(Value& payload, const char* key) {
  auto found = payload.find(key);
  if (found == payload.end()) return nullptr;
  Value value = std::move(*found);
  payload.erase(found);
  return value;
}

async::Task<Value> run_participant(
    std::shared_ptr<organization::interfaces::DelegationEngine> delegation, std::string participant,
    Value payload) {
  if (!payload.is_object()) {
    throw host::TypeError(std::string("a participant's task input must be a map, got ") +
                          std::string(host::type_name(payload)));
  }
  const Value run = take(payload, swarm::collaboration::RUN_ID);
  // Without a run id, each call gets its own conversation rather than one shared by everyone.
  const std::string run_id =
      host::truthy(run) ? host::str_form(run) : host::uuid4_hex().substr(0, 12);
  const Value tenant = take(payload, swarm::collaboration::TENANT);
  if (!tenant.is_null() && !tenant.is_string()) {
    throw host::TypeError(std::string("a participant's tenant must be text or null, got ") +
                          std::string(host::type_name(tenant)));
  }
  const std::optional<std::string> scope =
      tenant.is_string() ? std::optional<std::string>(tenant.get<std::string>()) : std::nullopt;

  organization::types::DelegationRequest request{
      .delegation_id = host::uuid4(),
      .target_agent_id = participant,
      .task_input = {{"input", render_participant_task(payload)}},
      .metadata = {{"conversation_id", swarm_conversation_id(scope, run_id, participant)},
                   {"tenant", tenant}}};
  const auto result =
      host::not_null(co_await delegation->delegate(std::move(request)), "a delegation result");

  const Value& output = result->output;
  const Value* said = output.is_object() ? host::find_key(output, "output") : nullptr;
  Value contribution{{"output", said ? *said : Value("")},
                     {"status", std::string(host::to_string(result->status))}};
  for (const char* key : {"cost", "usage", "iterations"}) {
    if (const Value* entry = output.is_object() ? host::find_key(output, key) : nullptr) {
      contribution[key] = *entry;
    }
  }
  if (result->error && !result->error->empty()) contribution["error"] = *result->error;
  co_return contribution;
}

}  // namespace

async::Task<runtime::agent::AgentResult> LazyCoordinator::coordinate(
    std::vector<std::string> agents, std::string task, runtime::agent::AgentContext context) {
  // No suspension between the test and the resolution: concurrent first calls resolve once.
  std::shared_ptr<runtime::agent::SwarmCoordinator> real = real_.lock();
  if (!real) {
    real = host::not_null(resolve_(), "the swarm coordinator");
    real_ = real;
  }
  co_return co_await real->coordinate(std::move(agents), std::move(task), std::move(context));
}

std::string swarm_conversation_id(const std::optional<std::string>& tenant, std::string_view run_id,
                                  std::string_view participant) {
  const std::string scope = tenant ? "n" + escaped(*tenant) : std::string("-");
  return "swarm:" + scope + ":" + escaped(run_id) + ":" + escaped(participant);
}

std::string render_participant_task(const Value& task_input) {
  if (!task_input.is_object()) {
    throw host::TypeError(std::string("a participant's task input must be a map, got ") +
                          std::string(host::type_name(task_input)));
  }
  const Value* base = host::find_key(task_input, "input");
  Value extras = Value::object();
  for (auto it = task_input.begin(); it != task_input.end(); ++it) {
    if (it.key() != "input") extras[it.key()] = it.value();
  }
  const bool has_base = base != nullptr && !base->is_null();
  if (extras.empty()) return has_base ? host::str_form(*base) : host::json_dumps(task_input);
  const std::string rendered = host::json_dumps(extras, {.indent = 2});
  if (!has_base) return rendered;
  return host::str_form(*base) + "\n\nContext from the collaboration so far:\n" + rendered;
}

swarm::collaboration::ParticipantExecutor swarm_participant_executor(
    std::shared_ptr<organization::interfaces::DelegationEngine> delegation) {
  host::not_null(delegation, "delegation");
  return [delegation = std::move(delegation)](std::string participant, Value task_input) {
    return run_participant(delegation, std::move(participant), std::move(task_input));
  };
}

swarm::SwarmManagerComponents swarm_manager_components(
    std::shared_ptr<organization::OrganizationManager> organization,
    std::shared_ptr<runtime::agent::AgentRuntimeInterface> agents,
    std::shared_ptr<events::EventEmitter> events, const swarm::types::SwarmConfig& settings) {
  using namespace swarm;
  host::not_null(organization, "organization");
  const std::optional<std::int64_t> max_namespaces = settings.max_namespaces;
  auto registry =
      std::make_shared<registry::InMemoryAgentOrganizationRegistry>(registry::RegistryLimits{
          .max_organizations = settings.max_organizations, .max_namespaces = max_namespaces});
  auto executor = swarm_participant_executor(organization->get_delegation_engine());
  auto policy = std::make_shared<policy::InMemoryPolicyManager>();
  auto consensus = std::make_shared<consensus::InMemoryConsensusEngine>(
      consensus::ConsensusOptions{.default_ = settings.default_consensus_strategy,
                                  .max_proposals = settings.max_proposals,
                                  .max_namespaces = max_namespaces});
  // The members are built in their declaration order, which is the order the manager lists them.
  return SwarmManagerComponents{
      .registry = registry,
      .collaboration = std::make_shared<collaboration::InMemoryCollaborationEngine>(
          collaboration::CollaborationEngineOptions{
              .executor = std::move(executor),
              .events = events,
              .max_status_entries = settings.max_status_entries,
              .max_namespaces = max_namespaces}),
      .distribution = std::make_shared<distribution::InMemoryTaskDistributor>(
          distribution::DistributorOptions{.default_ = settings.default_distribution_strategy,
                                           .events = events,
                                           .registry = registry}),
      .consensus = consensus,
      .conflict = std::make_shared<conflict::InMemoryConflictResolver>(
          conflict::ResolverOptions{.registry = registry,
                                    .consensus = consensus,
                                    .agent_runtime = std::move(agents),
                                    .policy = policy,
                                    .events = events,
                                    .max_conflicts = settings.max_conflicts,
                                    .max_namespaces = max_namespaces}),
      .session = std::make_shared<session::InMemorySessionManager>(
          session::SessionLimits{.max_sessions = settings.max_sessions,
                                 .session_timeout = settings.session_timeout,
                                 .max_namespaces = max_namespaces}),
      .communication = std::make_shared<communication::InMemoryCommunicationRuntime>(
          communication::CommunicationRuntimeOptions{
              .registry = registry,
              .max_pending_requests = settings.max_pending_requests,
              .max_namespaces = max_namespaces}),
      .policy = policy,
      .security = std::make_shared<security::InMemorySecurityManager>(security::SecurityOptions{
          .max_audit_entries = settings.max_audit_entries, .max_namespaces = max_namespaces}),
      .events = std::move(events),
      .default_collaboration_strategy = settings.default_collaboration_strategy};
}

}  // namespace korvel::core::internal
