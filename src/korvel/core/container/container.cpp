#include "korvel/core/container/container.hpp"

#include <fmt/format.h>

#include <algorithm>

#include <boost/core/demangle.hpp>

#include "korvel/core/container/builders.hpp"
#include "korvel/core/container/memory_builders.hpp"
#include "korvel/core/container/memory_options.hpp"
#include "korvel/errors/base.hpp"
#include "korvel/errors/memory.hpp"
#include "korvel/logging/named_logger.hpp"
#include "korvel/logging/redaction.hpp"
#include "korvel/memory/backend/factory.hpp"
#include "korvel/runtime/knowledge/community/store_sqlite.hpp"
#include "korvel/runtime/knowledge/graph_store_sqlite.hpp"
#include "korvel/swarm/config.hpp"

namespace korvel::core {
namespace {

// True while `provider` would still build its product from the settings: nothing stands in for
// it and it has not been built yet.
template <class T>
bool reads_settings(const Provider<T>& provider) {
  return !provider.overridden() && !provider.built();
}

void warn(std::string_view category, std::string message) {
  logging::get_named_logger("korvel.core.container")
      ->warning(std::move(message), Value{{"category", category}});
}

// Refuses a `memory.url` that the in-memory store would take and drop; `chosen` says why the
// backend is that store. The url is not repeated: it may hold a password.
[[noreturn]] void refuse_dropped_url(std::string_view chosen) {
  throw errors::MemoryOperationError(
      fmt::format("config.memory.url is set but config.memory.backend {}. An address that is "
                  "accepted and ignored reads exactly like durability that was configured; name "
                  "the backend the url is for ('sqlite', 'postgres', 'redis', 'qdrant') as well",
                  chosen),
      "MEMORY_BACKEND_INVALID_OPTIONS");
}

// A backend spec as the configuration's export shows it: a URL pasted where the backend's name
// goes keeps its password hidden.
std::string shown_backend_spec(const std::string& spec) {
  return logging::redact_field("backend", Value(spec)).get<std::string>();
}

// `value` with each occurrence of `spec` in its texts, at any depth, written as `shown`.
Value with_spec_shown(Value value, const std::string& spec, const std::string& shown) {
  if (value.is_string()) {
    std::string& text = value.get_ref<std::string&>();
    for (auto at = text.find(spec); at != std::string::npos;
         at = text.find(spec, at + shown.size())) {
      text.replace(at, spec.size(), shown);
    }
  } else if (value.is_structured()) {
    for (auto& item : value) item = with_spec_shown(std::move(item), spec, shown);
  }
  return value;
}

// `failure`, an error about the backend `spec`, with `spec` written as `shown` in its message
// (after `prefix`) and its details. The whole message is searched, not its C string: a spec that
// holds a NUL character is cut there, and its secret before the cut would stay.
errors::MemoryOperationError spec_shown(const errors::MemoryOperationError& failure,
                                        std::string_view prefix, const std::string& spec,
                                        const std::string& shown) {
  return errors::MemoryOperationError(
      std::string(prefix) +
          with_spec_shown(Value(failure.message()), spec, shown).get<std::string>(),
      failure.code(), with_spec_shown(failure.details(), spec, shown));
}

}  // namespace

Container::Container() : providers_(std::make_unique<Providers>()) {
  // The container chooses the memory backend itself, on first use, so a backend registered as a
  // service before then takes part in the choice.
  providers_->memory.backend->replace_builder([this] { return build_memory_backend(); });
  // The knowledge services read their options and the registered services on first use too.
  providers_->doc_graph_store->replace_builder([this] { return build_doc_graph_store(); });
  providers_->community_store->replace_builder([this] { return build_community_store(); });
  providers_->knowledge_runtime->replace_builder([this] { return build_knowledge_runtime(); });
}

const std::vector<std::pair<std::string_view, std::string_view>>& Container::renamed_providers() {
  static const std::vector<std::pair<std::string_view, std::string_view>> table = {
      {"provider_registry", "provider"},
      {"tool_registry", "tool.registry"},
      {"agent_registry", "agent.registry"},
      {"memory_registry", "memory.registry"},
      {"speech_stt_registry", "stt"},
      {"speech_tts_registry", "tts"},
      {"tool_runtime", "tool.runtime"},
      {"agent_runtime", "agent.runtime"},
      {"swarm_manager", "swarm.manager"},
      {"swarm_coordinator", "swarm.coordinator"},
      {"memory_backend", "memory.backend"},
      {"memory_runtime", "memory.runtime"},
      {"memory_metrics", "memory.metrics"},
      {"memory_graph", "memory.graph"},
      {"memory_store_pipeline", "memory.pipelines.store"},
      {"memory_search_pipeline", "memory.pipelines.search"},
      {"memory_update_pipeline", "memory.pipelines.update"},
      {"memory_delete_pipeline", "memory.pipelines.delete"},
      {"memory_archive_pipeline", "memory.pipelines.archive"},
      {"memory_restore_pipeline", "memory.pipelines.restore"},
      {"memory_feedback_pipeline", "memory.pipelines.feedback"},
      {"memory_consolidate_pipeline", "memory.pipelines.consolidate"},
      {"memory_navigate_pipeline", "memory.pipelines.navigate"}};
  return table;
}

namespace {

const std::string_view* renamed_target(std::string_view name) {
  const auto& table = Container::renamed_providers();
  auto it = std::find_if(table.begin(), table.end(),
                         [name](const auto& row) { return row.first == name; });
  return it == table.end() ? nullptr : &it->second;
}

}  // namespace

std::shared_ptr<ProviderBase> Container::renamed_provider(std::string_view name) {
  const std::string_view* target = renamed_target(name);
  if (!target) throw host::KeyError(errors::quoted(name));
  warn("DeprecationWarning",
       fmt::format("Container.{} is now Container.{}; this alias is deprecated and will be "
                   "removed.",
                   name, *target));
  return providers_->find(*target);
}

std::shared_ptr<ProviderBase> Container::attribute(std::string_view name) const {
  auto found = providers_->find(name);
  if (!found) {
    throw host::AttributeError(fmt::format("'Container' object has no attribute '{}'", name));
  }
  return found;
}

std::shared_ptr<ProviderBase> Container::provider(std::string_view name) {
  // No old flat name is a path of the tree, so the constant-time lookup comes first.
  if (auto found = providers_->find(name)) return found;
  if (renamed_target(name)) return renamed_provider(name);
  return attribute(name);
}

OverridingContext Container::override(const ProviderOverrides& overriding) {
  std::vector<std::shared_ptr<ProviderBase>> overridden;
  std::vector<std::string> unmatched;
  const auto& names = Providers::top_level_names();
  for (const auto& [name, replacement] : overriding) {
    if (renamed_target(name)) {
      auto target = renamed_provider(name);
      target->override_with(replacement);
      overridden.push_back(target);
    } else if (std::find(names.begin(), names.end(), name) != names.end() &&
               !Providers::is_group(name)) {
      auto target = attribute(name);
      target->override_with(replacement);
      overridden.push_back(target);
    } else {
      unmatched.push_back(name);
    }
  }
  for (const auto& name : unmatched) {
    warn("UserWarning",
         fmt::format("Container.override(...): {} matches no provider on this container, so "
                     "that override was NOT applied. Overrides are matched to top-level "
                     "providers by name and the rest are dropped without raising.",
                     errors::quoted(name)));
  }
  return OverridingContext(std::move(overridden));
}

OverridingContext Container::override_providers(const ProviderOverrides& overriding) {
  std::vector<std::shared_ptr<ProviderBase>> overridden;
  for (const auto& [name, replacement] : overriding) {
    auto target = provider(name);
    target->override_with(replacement);
    overridden.push_back(target);
  }
  return OverridingContext(std::move(overridden));
}

void Container::use_memory_backend(std::shared_ptr<memory::backend::MemoryBackend> backend) {
  if (!backend) throw host::TypeError("use_memory_backend needs a MemoryBackend, got null");
  providers_->memory.backend->override_with_object(std::move(backend));
}

void Container::set_memory_objects(MemoryObjects objects) {
  *providers_->memory.objects = std::move(objects);
}

std::pair<std::string, std::optional<std::string>> Container::memory_backend_choice(
    const Value& cfg) {
  const Value spec = cfg.contains("backend") ? cfg["backend"] : Value();
  if (!spec.is_null() && !spec.is_string()) {
    throw host::TypeError(
        fmt::format("config.memory.backend must be text, got {}", host::type_name(spec)));
  }
  std::string name = spec.is_string() ? spec.get<std::string>() : std::string();
  std::optional<std::string> url;
  if (const Value* given = host::find_key(cfg, "url"); given && !given->is_null()) {
    if (!given->is_string()) {
      throw host::TypeError(
          fmt::format("config.memory.url must be text, got {}", host::type_name(*given)));
    }
    url = given->get<std::string>();
  }
  if (url && !url->empty()) {
    if (name == "memory") {
      refuse_dropped_url("is 'memory', the in-memory store, which has no address");
    }
    // A registered backend is the host's own: its factory may read the url itself.
    if (name.empty() && !names_a_service("MemoryBackend")) {
      refuse_dropped_url(
          "is not set, so the backend is the in-memory store (InMemoryBackend), which has no "
          "address");
    }
  }
  return {std::move(name), std::move(url)};
}

std::shared_ptr<memory::backend::MemoryBackend> Container::build_memory_backend() {
  memory_backend_resolved_ = true;  // first, so a failed build still counts as the choice
  Value cfg = providers_->config->section("memory");
  if (!cfg.is_object()) cfg = Value::object();
  auto [name, url] = memory_backend_choice(cfg);
  if (name.empty()) return registered_memory_backend(url);
  if (has_registered_service("MemoryBackend")) {
    (*providers_->logger)()->warning(
        "memory_backend_config_overrides_plugin",
        {{"winner", name},
         {"loser", "MemoryBackend"},
         {"detail",
          "config.memory.backend takes precedence over the plugin-registered MemoryBackend "
          "service"}});
  }
  auto registry = (*providers_->memory.registry)();
  const auto cls = try_resolve_backend_class(name, registry.get());
  const Value options = backend_options(cfg.contains("options") ? cfg["options"] : Value(), cls);
  report_replaced_url(name, url, options);
  try {
    return memory::backend::create_backend(name, std::move(url), options, registry.get());
  } catch (const errors::MemoryOperationError& e) {
    const std::string shown = shown_backend_spec(name);
    if (shown == name) throw;
    throw spec_shown(e, "", name, shown);
  }
}

void Container::check_settings() {
  Value cfg = providers_->config->section("memory");
  if (!cfg.is_object()) cfg = Value::object();
  const Value options = cfg.contains("options") ? cfg["options"] : Value();
  check_memory_pipeline_options(options);
  // An installed or already built backend is what the memory system uses: the section's own
  // backend settings no longer decide anything.
  if (reads_settings(*providers_->memory.backend)) {
    const auto [name, url] = memory_backend_choice(cfg);
    if (!name.empty()) {
      auto registry = (*providers_->memory.registry)();
      std::optional<memory::backend::BackendClass> cls;
      try {
        cls = memory::backend::resolve_backend_class(name, registry.get());
      } catch (const errors::MemoryOperationError& e) {
        const std::string shown = shown_backend_spec(name);
        if (shown == name) {
          throw errors::MemoryOperationError(fmt::format("config.memory.backend: {}", e.what()),
                                             e.code(), e.details());
        }
        throw spec_shown(e, "config.memory.backend: ", name, shown);
      }
      backend_options(options, cls);
    }
  }
  // The same holds for the knowledge runtime, the graph stores and the swarm services: settings
  // only a replaced or built service reads decide nothing more.
  const Value knowledge = knowledge_section_options();
  if (reads_settings(*providers_->knowledge_runtime)) check_knowledge_options(knowledge);
  if (reads_settings(*providers_->doc_graph_store) ||
      reads_settings(*providers_->community_store)) {
    check_graph_db_path(knowledge);
  }
  if (reads_settings(*providers_->swarm.manager) ||
      reads_settings(*providers_->swarm.coordinator)) {
    swarm::coerce(providers_->config->section("swarm"));
  }
}

std::shared_ptr<memory::backend::MemoryBackend> Container::registered_memory_backend(
    const std::optional<std::string>& url) {
  std::any service = optional_service("MemoryBackend");
  auto* backend = std::any_cast<std::shared_ptr<memory::backend::MemoryBackend>>(&service);
  if (backend && *backend) return *backend;
  if (!service.has_value() || backend) {
    if (url && !url->empty()) {
      refuse_dropped_url(
          "is not set and the registered MemoryBackend service gave none, so the backend is the "
          "in-memory store (InMemoryBackend), which has no address");
    }
    return create_memory_backend();
  }
  // Services hold `std::shared_ptr<T>`: the pointee's name is what was registered.
  std::string type = boost::core::demangle(service.type().name());
  if (auto open = type.find('<'); open != std::string::npos && type.back() == '>') {
    type = type.substr(open + 1, type.size() - open - 2);
  }
  const std::string shown = "<" + type + " object>";
  throw errors::MemoryOperationError(
      fmt::format("Plugin-registered 'MemoryBackend' service ({}) is not an instance of "
                  "korvel.memory.backend.MemoryBackend. {}",
                  shown, memory::backend::TWIN_ABC_HINT),
      "MEMORY_BACKEND_INVALID", Value{{"resolved", shown}});
}

Value Container::knowledge_section_options() const {
  return knowledge_options(providers_->config->section("knowledge"));
}

std::shared_ptr<runtime::knowledge::GraphStore> Container::build_doc_graph_store() {
  const std::string path = graph_db_path(knowledge_section_options());
  if (!path.empty()) return std::make_shared<runtime::knowledge::SqliteGraphStore>(path);
  return std::make_shared<runtime::knowledge::InMemoryGraphStore>();
}

std::shared_ptr<runtime::knowledge::community::CommunityStore> Container::build_community_store() {
  namespace community = runtime::knowledge::community;
  const std::string path = graph_db_path(knowledge_section_options());
  if (!path.empty()) {
    return std::make_shared<community::SqliteCommunityStore>(derive_community_db_path(path));
  }
  return std::make_shared<community::InMemoryCommunityStore>();
}

template <class T>
std::shared_ptr<T> Container::optional_typed_service(const std::string& name) {
  std::any service = optional_service(name);
  if (!service.has_value()) return nullptr;
  if (auto* typed = std::any_cast<std::shared_ptr<T>>(&service)) return *typed;
  throw host::TypeError(
      fmt::format("the registered '{}' service is not a {}", name, host::type_ref<T>().name()));
}

std::shared_ptr<runtime::knowledge::KnowledgeRuntime> Container::build_knowledge_runtime() {
  auto vector_store = optional_typed_service<runtime::knowledge::VectorStore>("VectorStore");
  auto embedder = optional_typed_service<embedding::EmbeddingProvider>("EmbeddingProvider");
  const Value options = knowledge_section_options();
  // Shared with every other user of `doc_graph_store`.
  auto graph_store = (*providers_->doc_graph_store)();
  return create_knowledge_runtime(std::move(vector_store), std::move(embedder), options,
                                  std::move(graph_store), knowledge_objects_);
}

void Container::before_register(const std::string& name) {
  if (name != "MemoryBackend" || !memory_backend_resolved_) return;
  (*providers_->logger)()->warning(
      "memory_backend_late_registration",
      {{"service", name},
       {"detail",
        "memory.backend was already resolved; this MemoryBackend registration will not take "
        "effect. Register it (or call use_memory_backend) before the first memory operation."}});
}

}  // namespace korvel::core
