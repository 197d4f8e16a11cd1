#include "korvel/core/container/builders.hpp"

#include <fmt/format.h>

#include "korvel/core/container/internal/swarm_wiring.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/not_null.hpp"
#include "korvel/host/number_text.hpp"
#include "korvel/host/text.hpp"
#include "korvel/host/validated.hpp"
#include "korvel/logging/named_logger.hpp"
#include "korvel/logging/setup.hpp"
#include "korvel/memory/backend/in_memory.hpp"
#include "korvel/observability/config.hpp"
#include "korvel/observability/exporters/otel.hpp"
#include "korvel/observability/middleware/observability.hpp"
#include "korvel/organization/context/in_memory.hpp"
#include "korvel/organization/delegation/in_memory.hpp"
#include "korvel/organization/policy/in_memory.hpp"
#include "korvel/organization/registry/in_memory.hpp"
#include "korvel/organization/responsibility/in_memory.hpp"
#include "korvel/organization/routing/in_memory.hpp"
#include "korvel/organization/team/in_memory.hpp"
#include "korvel/runtime/prediction/in_memory.hpp"
#include "korvel/runtime/prediction/sqlite.hpp"
#include "korvel/runtime/prediction/validation.hpp"
#include "korvel/swarm/collaboration/in_memory.hpp"
#include "korvel/swarm/config.hpp"
#include "korvel/tools/providers.hpp"
#include "korvel/tools/validators.hpp"

namespace korvel::core {
namespace {

// A section as its record: null or an empty map give every default.
template <class Record>
Record record_from(const Value& section) {
  if (section.is_object() && !section.empty()) return host::validate<Record>(section);
  return Record{};
}

}  // namespace

std::shared_ptr<logging::Logger> create_logger(const Value& config) {
  logging::setup_logging(record_from<logging::LoggingConfig>(config));
  return std::make_shared<logging::Logger>("korvel");
}

std::shared_ptr<observability::ObservabilityCollector> create_observability_collector(
    const Value& config) {
  auto record = record_from<observability::ObservabilityConfig>(config);
  auto otel = record.exporters.find("otel");
  bool wants_otel = record.enabled && otel != record.exporters.end() && otel->second.enabled;
  std::pair<std::shared_ptr<observability::exporters::OTelTraceExporter>,
            std::shared_ptr<observability::exporters::OTelMetricsExporter>>
      exporters;
  // Built before the collector so that a build without OpenTelemetry fails with nothing made.
  if (wants_otel) exporters = observability::exporters::create_otel_exporters(record);
  auto collector = std::make_shared<observability::ObservabilityCollector>(std::move(record));
  if (wants_otel) {
    collector->add_trace_exporter(exporters.first);
    collector->add_metrics_exporter(exporters.second);
  }
  return collector;
}

std::shared_ptr<observability::ObservabilityCollector> create_metrics_collector_or_none(
    std::shared_ptr<observability::ObservabilityCollector> collector, const Value& config) {
  auto record = record_from<observability::ObservabilityConfig>(config);
  if (record.enabled && record.metrics_enabled) return collector;
  return nullptr;
}

std::shared_ptr<middleware::MiddlewarePipeline> create_middleware_pipeline(
    std::shared_ptr<observability::ObservabilityCollector> collector, const Value& config) {
  auto pipeline = std::make_shared<middleware::MiddlewarePipeline>();
  if (record_from<observability::ObservabilityConfig>(config).middleware_enabled) {
    // First, so that its span and duration cover every other layer.
    pipeline->add(
        std::make_shared<observability::middleware::ObservabilityMiddleware>(std::move(collector)));
  }
  return pipeline;
}

std::shared_ptr<tools::ToolRuntime> create_tool_runtime(
    std::shared_ptr<tools::ToolRegistry> tool_registry,
    std::shared_ptr<middleware::MiddlewarePipeline> middleware) {
  auto providers = std::make_shared<tools::ToolProviderRegistry>();
  providers->register_(std::make_shared<tools::RegistryProvider>(tool_registry));
  return std::make_shared<tools::ToolRuntime>(
      tools::ToolRuntimeOptions{.provider_registry = providers,
                                .tool_registry = tool_registry,
                                .validators = {std::make_shared<tools::SchemaValidator>()},
                                .middleware = std::move(middleware)});
}

std::shared_ptr<runtime::agent::AgentRuntime> create_agent_runtime(
    runtime::agent::AgentRuntimeOptions options) {
  return std::make_shared<runtime::agent::AgentRuntime>(std::move(options));
}

std::shared_ptr<runtime::voice::VoiceRuntime> create_voice_runtime(
    std::shared_ptr<runtime::agent::AgentRuntime> agents,
    std::shared_ptr<events::EventEmitter> events) {
  return std::make_shared<runtime::voice::VoiceRuntime>(
      std::move(agents), runtime::voice::VoiceRuntimeOptions{.events = std::move(events)});
}

std::shared_ptr<runtime::prompt::PromptRuntime> create_prompt_runtime() {
  return std::make_shared<runtime::prompt::PromptRuntime>();
}

std::shared_ptr<organization::InMemoryOrganizationManager> create_organization_manager(
    std::shared_ptr<runtime::agent::AgentRuntime> agents,
    std::shared_ptr<events::EventEmitter> events, const Value& config) {
  std::int64_t depth = 5;
  if (config.is_object()) {
    const auto entry = config.find("max_delegation_depth");
    if (entry != config.end() && !entry->is_null()) depth = host::py_int(*entry);
  }
  auto registry = std::make_shared<organization::registry::InMemoryAgentRegistry>();
  auto engine = std::make_shared<organization::delegation::InMemoryDelegationEngine>(
      organization::delegation::DelegationEngineOptions{.agent_runtime = std::move(agents),
                                                        .registry = registry,
                                                        .events = std::move(events),
                                                        .max_depth = depth});
  return std::make_shared<organization::InMemoryOrganizationManager>(
      organization::OrganizationComponents{
          .agent_registry = registry,
          .capability_router = std::make_shared<organization::routing::InMemoryCapabilityRouter>(),
          .delegation_engine = std::move(engine),
          .context_manager =
              std::make_shared<organization::context::InMemoryOrganizationContextManager>(),
          .policy_manager =
              std::make_shared<organization::policy::InMemoryOrganizationPolicyManager>(),
          .responsibility_manager =
              std::make_shared<organization::responsibility::InMemoryResponsibilityManager>(),
          .team_manager = std::make_shared<organization::team::InMemoryTeamManager>()});
}

std::shared_ptr<swarm::SwarmCoordinatorImpl> create_swarm_coordinator(
    std::shared_ptr<organization::OrganizationManager> organization,
    std::shared_ptr<events::EventEmitter> events, const Value& config) {
  return create_swarm_coordinator(std::move(organization), std::move(events),
                                  swarm::coerce(config));
}

std::shared_ptr<swarm::SwarmCoordinatorImpl> create_swarm_coordinator(
    std::shared_ptr<organization::OrganizationManager> organization,
    std::shared_ptr<events::EventEmitter> events, const swarm::types::SwarmConfig& config) {
  host::not_null(organization, "organization");
  auto collaboration = std::make_shared<swarm::collaboration::InMemoryCollaborationEngine>(
      swarm::collaboration::CollaborationEngineOptions{
          .executor = internal::swarm_participant_executor(organization->get_delegation_engine()),
          .events = std::move(events),
          .max_status_entries = config.max_status_entries,
          .max_namespaces = config.max_namespaces});
  return std::make_shared<swarm::SwarmCoordinatorImpl>(std::move(collaboration));
}

std::shared_ptr<swarm::InMemorySwarmManager> create_swarm_manager(
    std::shared_ptr<organization::OrganizationManager> organization,
    std::shared_ptr<runtime::agent::AgentRuntimeInterface> agents,
    std::shared_ptr<events::EventEmitter> events, const Value& config) {
  swarm::warn_unhonoured(config);
  return std::make_shared<swarm::InMemorySwarmManager>(internal::swarm_manager_components(
      std::move(organization), std::move(agents), std::move(events), swarm::coerce(config)));
}

std::shared_ptr<swarm::InMemorySwarmManager> create_swarm_manager(
    std::shared_ptr<organization::OrganizationManager> organization,
    std::shared_ptr<runtime::agent::AgentRuntimeInterface> agents,
    std::shared_ptr<events::EventEmitter> events, const swarm::types::SwarmConfig& config) {
  swarm::warn_unhonoured(config);
  return std::make_shared<swarm::InMemorySwarmManager>(internal::swarm_manager_components(
      std::move(organization), std::move(agents), std::move(events), config));
}

std::shared_ptr<memory::backend::MemoryBackend> create_memory_backend() {
  return std::make_shared<memory::backend::InMemoryBackend>();
}

void unavailable_service(const std::string& path) {
  throw host::NotImplementedError(fmt::format(
      "{} is not part of this build yet; override the provider with one that supplies it", path));
}

std::shared_ptr<runtime::prediction::PredictionStore> create_prediction_store(const Value& name,
                                                                              const Value& path) {
  using runtime::prediction::PredictionValidationError;
  if (name.is_null() || name == "memory") {
    if (!path.is_null()) {
      throw PredictionValidationError(fmt::format(
          "prediction.options['store_path'] is {} but the store is the in-memory one, which has "
          "no path. A path that is accepted and ignored reads exactly like durability that was "
          "configured; set 'store': 'sqlite' as well",
          host::repr(path)));
    }
    return std::make_shared<runtime::prediction::InMemoryPredictionStore>();
  }
  if (name == "sqlite") {
    if (!path.is_null() && !path.is_string()) {
      throw PredictionValidationError(
          fmt::format("path is a {} ({}), not a string", host::type_name(path), host::repr(path)));
    }
    return std::make_shared<runtime::prediction::SQLitePredictionStore>(
        path.is_null() ? std::string("predictions.db") : path.get<std::string>());
  }
  throw PredictionValidationError(fmt::format(
      "prediction.options['store'] is {}: expected 'memory', 'sqlite', or nothing. It is refused "
      "rather than defaulted because the in-memory store is not durable, and a typo that "
      "silently selected it would leave a deployment believing its pending set survives a "
      "restart",
      host::repr(name)));
}

std::shared_ptr<runtime::prediction::PredictionRuntime> create_prediction_runtime(
    const Value& options) {
  const auto entry = [&](const char* key) {
    if (!options.is_object()) return Value();
    const auto found = options.find(key);
    return found == options.end() ? Value() : *found;
  };
  const Value limit = entry("due_default_limit");
  std::optional<std::int64_t> due_default_limit;
  if (!limit.is_null()) {
    if (limit.is_boolean() || !(limit.is_number_integer() || limit.is_number_unsigned())) {
      throw runtime::prediction::PredictionValidationError(
          fmt::format("due_default_limit is a {} ({}), not an int or None", host::type_name(limit),
                      host::repr(limit)));
    }
    due_default_limit = limit.get<std::int64_t>();
  }
  return std::make_shared<runtime::prediction::PredictionRuntime>(
      runtime::prediction::PredictionRuntimeOptions{
          .store = create_prediction_store(entry("store"), entry("store_path")),
          .comparators = std::make_shared<const runtime::prediction::ComparatorRegistry>(
              runtime::prediction::builtin_comparators()),
          .due_default_limit = due_default_limit});
}

}  // namespace korvel::core
