#include "korvel/core/container/builders.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <vector>

#include "korvel/config/flags.hpp"
#include "korvel/core/container/internal/swarm_wiring.hpp"
#include "korvel/core/container/knowledge_options.hpp"
#include "korvel/host/close_match.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/not_null.hpp"
#include "korvel/host/number_text.hpp"
#include "korvel/host/text.hpp"
#include "korvel/host/text_hash.hpp"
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
#include "korvel/runtime/knowledge/incremental.hpp"
#include "korvel/runtime/knowledge/policies/retrieval.hpp"
#include "korvel/runtime/knowledge/storage_impl.hpp"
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

std::string knowledge_key(std::string_view key) {
  return fmt::format("config.knowledge.options[{}]", host::repr_string(key));
}

// A switch: absent or null is off; otherwise a flag, or ValueError naming the key.
bool knowledge_flag(const Value& options, std::string_view key) {
  const Value* value = host::find_key(options, key);
  if (!value || value->is_null()) return false;
  return config::read_flag(*value, knowledge_key(key));
}

void refuse_knowledge_object(const Value& options, std::string_view key) {
  const Value* value = host::find_key(options, key);
  if (value && !value->is_null()) {
    throw host::TypeError(
        fmt::format("{} cannot hold an object; hand it over as KnowledgeObjects::{} through "
                    "Container::set_knowledge_objects",
                    knowledge_key(key), key));
  }
}

std::optional<std::int64_t> knowledge_integer(const Value& options, std::string_view key) {
  const Value* value = host::find_key(options, key);
  if (!value || value->is_null()) return std::nullopt;
  if (!value->is_number_integer()) {
    throw host::TypeError(
        fmt::format("{} must be an integer, got {}", knowledge_key(key), host::type_name(*value)));
  }
  return value->get<std::int64_t>();
}

std::optional<double> knowledge_number(const Value& options, std::string_view key) {
  const Value* value = host::find_key(options, key);
  if (!value || value->is_null()) return std::nullopt;
  if (!value->is_number()) {
    throw host::TypeError(
        fmt::format("{} must be a number, got {}", knowledge_key(key), host::type_name(*value)));
  }
  return value->get<double>();
}

// The record manager `incremental` asks for, checked now and opened only by `open`.
struct RecordManagerChoice {
  bool incremental = false;
  std::string sqlite_path{};

  static RecordManagerChoice of(const Value& options) {
    RecordManagerChoice choice{.incremental = knowledge_flag(options, "incremental")};
    if (!choice.incremental) return choice;
    const Value* path = host::find_key(options, "incremental_sqlite_path");
    if (path && !path->is_null() && !path->is_string()) {
      throw host::TypeError(fmt::format("{} must be text, got {}",
                                        knowledge_key("incremental_sqlite_path"),
                                        host::type_name(*path)));
    }
    if (path && path->is_string()) choice.sqlite_path = path->get<std::string>();
    return choice;
  }

  std::shared_ptr<runtime::knowledge::RecordManager> open() const {
    if (!incremental) return nullptr;
    if (!sqlite_path.empty()) {
      return std::make_shared<runtime::knowledge::SQLiteRecordManager>(sqlite_path);
    }
    return std::make_shared<runtime::knowledge::InMemoryRecordManager>();
  }
};

// The options the knowledge runtime builder reads, in ascending order.
constexpr std::array<std::string_view, 11> KNOWLEDGE_OPTION_KEYS = {
    "cache_provider",          "cache_ttl",
    "child_chunk_size",        "enable_cross_encoder",
    "enable_parent_document",  "graph_db_path",
    "graph_provider",          "incremental",
    "incremental_sqlite_path", "multi_query_provider",
    "retrieval_policy"};

// Every option of the knowledge runtime, read and checked; nothing is opened.
struct KnowledgeSettings {
  runtime::knowledge::pipeline::SearchRetrievalPolicy policy;
  RecordManagerChoice records;
  bool cross_encoder = false;
  bool parent_document = false;
  std::optional<std::int64_t> child_chunk_size{};
  std::optional<double> cache_ttl{};

  static KnowledgeSettings of(const Value& read) {
    namespace kn = runtime::knowledge;
    for (std::string_view key : {"multi_query_provider", "graph_provider", "cache_provider"}) {
      refuse_knowledge_object(read, key);
    }
    const Value* given_policy = host::find_key(read, "retrieval_policy");
    return KnowledgeSettings{
        .policy = given_policy && host::truthy(*given_policy)
                      ? kn::pipeline::SearchRetrievalPolicy(*given_policy)
                      : kn::pipeline::SearchRetrievalPolicy(kn::policies::RETRIEVAL_POLICY_DEFAULT),
        .records = RecordManagerChoice::of(read),
        .cross_encoder = knowledge_flag(read, "enable_cross_encoder"),
        .parent_document = knowledge_flag(read, "enable_parent_document"),
        .child_chunk_size = knowledge_integer(read, "child_chunk_size"),
        .cache_ttl = knowledge_number(read, "cache_ttl")};
  }
};

// The keys already reported, for the life of the process.
bool first_report(const std::string& key) {
  static std::mutex* mutex = new std::mutex();
  static auto* reported = new host::TextHashSet();  // outlives every container
  std::lock_guard lock(*mutex);
  return reported->insert(key).second;
}

// Warns, once per key and process, about each option the builder does not read and about a
// record path given while ingestion is not incremental: either would look as if it took effect.
void report_unread_knowledge_options(const Value& read, const RecordManagerChoice& records) {
  const auto log = logging::get_named_logger("korvel.core.container");
  for (const auto& item : read.items()) {
    const std::string& key = item.key();
    if (std::find(KNOWLEDGE_OPTION_KEYS.begin(), KNOWLEDGE_OPTION_KEYS.end(), key) !=
            KNOWLEDGE_OPTION_KEYS.end() ||
        !first_report(key)) {
      continue;
    }
    const auto close = host::closest_name(
        key,
        std::vector<std::string_view>(KNOWLEDGE_OPTION_KEYS.begin(), KNOWLEDGE_OPTION_KEYS.end()));
    std::vector<std::string> known;
    for (auto name : KNOWLEDGE_OPTION_KEYS) known.push_back(host::repr_string(name));
    log->warning(fmt::format(
        "{} is read by NOTHING \u2014 the knowledge runtime reads [{}]{} The key was ignored, "
        "not honoured. Reported once per process.",
        knowledge_key(key), fmt::join(known, ", "),
        close ? fmt::format(" \u2014 did you mean {}?", host::repr_string(*close)) : "."));
  }
  const Value* path = host::find_key(read, "incremental_sqlite_path");
  if (!records.incremental && path && host::truthy(*path) &&
      first_report("incremental_sqlite_path without incremental")) {
    log->warning(fmt::format(
        "{} is set but {} is not, so ingestion is not incremental and nothing is kept at that "
        "path. Set 'incremental': true as well, or drop the path.",
        knowledge_key("incremental_sqlite_path"), knowledge_key("incremental")));
  }
}

}  // namespace

void check_knowledge_options(const Value& options) {
  KnowledgeSettings::of(options.is_object() ? options : Value::object());
}

void check_graph_db_path(const Value& options) {
  const std::string path = graph_db_path(options.is_object() ? options : Value::object());
  if (!path.empty()) derive_community_db_path(path);
}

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

std::shared_ptr<runtime::knowledge::KnowledgeRuntime> create_knowledge_runtime(
    std::shared_ptr<runtime::knowledge::StorageProvider> vector_store,
    std::shared_ptr<embedding::EmbeddingProvider> embedder, const Value& options,
    std::shared_ptr<runtime::knowledge::GraphStore> graph_store, const KnowledgeObjects& objects) {
  namespace kn = runtime::knowledge;
  const Value& read = options.is_object() ? options : Value::object();
  // Every option is checked before anything is opened, so a refused one leaves no file behind.
  KnowledgeSettings settings = KnowledgeSettings::of(read);
  report_unread_knowledge_options(read, settings.records);

  auto record_manager = settings.records.open();
  auto storage = std::make_shared<kn::StorageRegistry>();
  storage->register_("metadata", std::make_shared<kn::InMemoryMetadataStore>());
  storage->register_("content", std::make_shared<kn::InMemoryContentStore>());
  storage->register_("vector", vector_store ? std::move(vector_store)
                                            : std::make_shared<kn::InMemoryVectorStore>());
  storage->register_("binary", std::make_shared<kn::InMemoryBinaryStore>());
  return std::make_shared<kn::KnowledgeRuntime>(
      kn::KnowledgeRuntimeOptions{.storage_registry = std::move(storage),
                                  .retrieval_policy = std::move(settings.policy),
                                  .cache_provider = objects.cache_provider,
                                  .cache_ttl = settings.cache_ttl,
                                  .embedder = std::move(embedder),
                                  .multi_query_provider = objects.multi_query_provider,
                                  .enable_cross_encoder = settings.cross_encoder,
                                  .child_chunk_size = settings.child_chunk_size,
                                  .enable_parent_document = settings.parent_document,
                                  .record_manager = std::move(record_manager),
                                  .graph_provider = objects.graph_provider,
                                  .graph_store = std::move(graph_store)});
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
