// The composition root: the registry of named services (service_registry.hpp) together with the
// lazy provider tree of every shared service and runtime (providers.hpp).
//
// Providers are reached by dotted path (`provider("tool.runtime")`, typed `get<T>(path)`) or
// through `providers()`. Twenty-three old flat names (`tool_runtime`, `memory_backend`, ...) still
// lead to their providers, each use with a deprecation warning on the logger
// "korvel.core.container". Overrides replace providers by name; a name that matches nothing is
// reported instead of dropped in silence.
//
//   korvel::core::Container container;
//   container.config().load(Value{{"logging", {{"level", "DEBUG"}}}});
//   auto tools = container.get<tools::ToolRuntime>("tool.runtime");   // built on first use
//   container.override_providers({{"logger", make_object_provider(my_logger)}});
//   container.singleton<Database, SqliteDatabase>();
//   auto db = container.resolve<Database>();
//
// Failures: AttributeError for a path that names no provider; the registry's errors
// (DuplicateServiceError, ServiceNotFoundError, ScopeError, CircularDependencyError); a builder's
// error reaches whoever first asked for its provider, and nothing is kept.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korvel/core/container/knowledge_options.hpp"
#include "korvel/core/container/provider.hpp"
#include "korvel/core/container/providers.hpp"
#include "korvel/core/container/service_registry.hpp"
#include "korvel/memory/backend/contract.hpp"

namespace korvel::core {

// Overriding providers by name, in order ("logger", or an old flat name such as "tool_runtime").
using ProviderOverrides = std::vector<std::pair<std::string, std::shared_ptr<ProviderBase>>>;

// The providers an override replaced; `reset()` gives them back their own products.
class OverridingContext {
 public:
  explicit OverridingContext(std::vector<std::shared_ptr<ProviderBase>> overridden = {})
      : overridden_(std::move(overridden)) {}
  const std::vector<std::shared_ptr<ProviderBase>>& overridden() const noexcept {
    return overridden_;
  }
  void reset() {
    for (const auto& provider : overridden_) provider->reset_override();
  }

 private:
  std::vector<std::shared_ptr<ProviderBase>> overridden_;
};

class Container : public ServiceRegistry {
 public:
  // Builds nothing: every provider builds on its first call.
  Container();

  // The provider tree and its configuration map.
  Providers& providers() noexcept { return *providers_; }
  ConfigProvider& config() noexcept { return *providers_->config; }

  // The provider at a dotted path, or at an old flat name (with its deprecation warning). Raises
  // AttributeError "'Container' object has no attribute 'x'" for anything else.
  std::shared_ptr<ProviderBase> provider(std::string_view name);
  // The product of `provider(path)` as `T`. Raises TypeError when the provider yields another
  // type.
  template <class T>
  std::shared_ptr<T> get(std::string_view path) {
    std::shared_ptr<ProviderBase> node = provider(path);
    // A typed node hands out its object directly, without the trip through `std::any`.
    if (auto* typed = dynamic_cast<Provider<T>*>(node.get())) return (*typed)();
    std::any product = node->get_any();
    if (auto* typed = std::any_cast<std::shared_ptr<T>>(&product)) return *typed;
    throw host::TypeError(std::string(path) + " does not yield " +
                          std::string(host::type_ref<T>().name()));
  }

  // The old flat names and the paths that replaced them, in their fixed order.
  static const std::vector<std::pair<std::string_view, std::string_view>>& renamed_providers();
  // The provider an old flat name leads to, with the warning "Container.<old> is now
  // Container.<path>; this alias is deprecated and will be removed.". Raises KeyError for a name
  // that is not an old name.
  std::shared_ptr<ProviderBase> renamed_provider(std::string_view name);

  // Applies each override to the top-level provider of its name, an old name to the provider it
  // leads to (with its deprecation warning); a name that is neither matches nothing and is
  // reported with a warning, never applied and never raised.
  OverridingContext override(const ProviderOverrides& overriding);
  // Applies each override to the provider at its path or old name, in order. Raises
  // AttributeError at the first name that leads nowhere; the overrides before it stay applied.
  OverridingContext override_providers(const ProviderOverrides& overriding);

  // Makes `memory.backend` yield `backend`; memory services already built keep theirs. Raises
  // TypeError for null.
  void use_memory_backend(std::shared_ptr<memory::backend::MemoryBackend> backend);
  // The objects (LLM providers, a summarizer) the memory pipelines are built with. Call it before
  // the first memory operation: a pipeline already built keeps what it was built with.
  void set_memory_objects(MemoryObjects objects);
  // True once `memory.backend` has been built by the container's own builder.
  bool memory_backend_resolved() const noexcept { return memory_backend_resolved_; }
  // Reads the memory, knowledge and swarm settings as their builders will, building and opening
  // nothing, and raises what their first use would raise: an unknown backend or component name,
  // a `memory.url` no backend is given, options nothing reads, values of the wrong kind. The
  // settings of a service are not judged once it is installed (an override) or built: the
  // backend's, the knowledge runtime's, the graph stores' path, the swarm section. The engine
  // calls it at its start, after plugins registered their backends.
  void check_settings();
  // The objects (LLM providers, a cache) the knowledge runtime is built with. Call it before the
  // first use of `knowledge_runtime`: a runtime already built keeps what it was built with.
  void set_knowledge_objects(KnowledgeObjects objects) { knowledge_objects_ = std::move(objects); }

 protected:
  void before_register(const std::string& name) override;

 private:
  // The installed, configured, registered or in-memory backend, in that precedence.
  std::shared_ptr<memory::backend::MemoryBackend> build_memory_backend();
  // The registered backend, else the in-memory store; MemoryOperationError
  // "MEMORY_BACKEND_INVALID_OPTIONS" when that store would take a non-empty `url`.
  std::shared_ptr<memory::backend::MemoryBackend> registered_memory_backend(
      const std::optional<std::string>& url);
  // The configured backend spec ("" when none) and url of the memory section `cfg`. TypeError
  // for either of another kind; MemoryOperationError "MEMORY_BACKEND_INVALID_OPTIONS" for a url
  // the in-memory store would take (a registered backend may read the url itself).
  std::pair<std::string, std::optional<std::string>> memory_backend_choice(const Value& cfg);
  std::shared_ptr<ProviderBase> attribute(std::string_view name) const;
  // The knowledge services, built from `config.knowledge.options` and the registered services as
  // they are at the first resolution: the graph and community stores in SQLite files when the
  // options name "graph_db_path" (the communities beside the graph), else in memory; the runtime
  // over the "VectorStore" and "EmbeddingProvider" services and `doc_graph_store`.
  std::shared_ptr<runtime::knowledge::GraphStore> build_doc_graph_store();
  std::shared_ptr<runtime::knowledge::community::CommunityStore> build_community_store();
  std::shared_ptr<runtime::knowledge::KnowledgeRuntime> build_knowledge_runtime();
  Value knowledge_section_options() const;
  // The service registered under `name` as `T`, or null when none is; TypeError naming the
  // service when it is of another type.
  template <class T>
  std::shared_ptr<T> optional_typed_service(const std::string& name);

  std::unique_ptr<Providers> providers_;
  bool memory_backend_resolved_ = false;
  KnowledgeObjects knowledge_objects_{};
};

}  // namespace korvel::core
