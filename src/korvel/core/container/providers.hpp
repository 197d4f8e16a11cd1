// The provider tree: one lazy provider for every shared service and runtime, grouped in the
// sub-trees `memory`, `tool`, `agent` and `swarm`, each reachable by its dotted path.
//
// Creating a tree builds nothing. Each provider builds its object on first call from the
// providers it names and from its configuration section, read at that moment, so configuration
// loaded into `config` before the first call is what the builders see. A sub-tree's bound
// placeholders (`tool.middleware`, `memory.options`, ...) are the very providers of the root they
// are bound to.
//
//   korvel::core::Providers tree;
//   tree.config->load(Value{{"logging", {{"format", "text"}}}});
//   std::shared_ptr<tools::ToolRuntime> tools = (*tree.tool.runtime)();
//   std::shared_ptr<ProviderBase> same = tree.find("tool.runtime");
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/agents/registry.hpp"
#include "korvel/core/container/memory_options.hpp"
#include "korvel/core/container/provider.hpp"
#include "korvel/embedding/base.hpp"
#include "korvel/events/emitter.hpp"
#include "korvel/logging/base.hpp"
#include "korvel/memory/backend/contract.hpp"
#include "korvel/memory/graph.hpp"
#include "korvel/memory/pipeline/instrumented.hpp"
#include "korvel/memory/pipeline/record_locks.hpp"
#include "korvel/memory/registry.hpp"
#include "korvel/memory/runtime/runtime.hpp"
#include "korvel/middleware/pipeline.hpp"
#include "korvel/observability/collector.hpp"
#include "korvel/organization/manager_impl.hpp"
#include "korvel/providers/registry.hpp"
#include "korvel/runtime/agent/runtime.hpp"
#include "korvel/runtime/evaluation/runtime.hpp"
#include "korvel/runtime/knowledge/community/store.hpp"
#include "korvel/runtime/knowledge/graph_store.hpp"
#include "korvel/runtime/knowledge/runtime/runtime.hpp"
#include "korvel/runtime/prediction/runtime.hpp"
#include "korvel/runtime/prompt/runtime.hpp"
#include "korvel/runtime/voice/runtime.hpp"
#include "korvel/runtime/workflow/runtime/runtime.hpp"
#include "korvel/speech/registry.hpp"
#include "korvel/swarm/coordinator.hpp"
#include "korvel/swarm/manager_impl.hpp"
#include "korvel/tools/registry.hpp"
#include "korvel/tools/runtime.hpp"

namespace korvel::core {

template <class T>
using ProviderPtr = std::shared_ptr<Provider<T>>;

// One lazy provider per memory operation; each yields that operation's `InstrumentedPipeline`.
struct MemoryPipelineProviders {
  ProviderPtr<memory::pipeline::MemoryPipeline> store, search, update, delete_, archive, restore,
      feedback, consolidate, navigate;
};

struct MemoryProviders {
  ProviderPtr<observability::ObservabilityCollector> collector;  // bound placeholder
  std::shared_ptr<ConfigSelector> options;                       // bound placeholder
  ProviderPtr<memory::MemoryRegistry> registry;
  ProviderPtr<memory::pipeline::MemoryMetrics> metrics;
  ProviderPtr<memory::backend::MemoryBackend> backend;
  ProviderPtr<memory::MemoryGraph> graph;
  ProviderPtr<embedding::EmbeddingProvider> embedder;  // null when the options name none
  MemoryPipelineProviders pipelines;
  ProviderPtr<memory::MemoryRuntime> runtime;
  // Not addressable by path: the one lock table of the record-changing pipelines.
  ProviderPtr<memory::pipeline::RecordLocks> record_locks;
  // The objects the pipelines are built with, read when each pipeline is built.
  std::shared_ptr<MemoryObjects> objects;
};

struct ToolProviders {
  ProviderPtr<middleware::MiddlewarePipeline> middleware;  // bound placeholder
  ProviderPtr<tools::ToolRegistry> registry;
  ProviderPtr<tools::ToolRuntime> runtime;
};

struct AgentProviders {
  ProviderPtr<middleware::MiddlewarePipeline> middleware;  // bound placeholder
  ProviderPtr<agents::AgentRegistry> registry;
  ProviderPtr<runtime::agent::AgentRuntime> runtime;
  // Not addressable by path: the runtime's swarm coordinator, which resolves `swarm.coordinator`
  // only when the runtime first coordinates.
  ProviderPtr<runtime::agent::SwarmCoordinator> coordinator;
};

struct SwarmProviders {
  ProviderPtr<organization::InMemoryOrganizationManager> organization;  // bound placeholder
  ProviderPtr<runtime::agent::AgentRuntime> agents;                     // bound placeholder
  ProviderPtr<events::EventEmitter> events;                             // bound placeholder
  std::shared_ptr<ConfigSelector> config;                               // bound placeholder
  ProviderPtr<swarm::InMemorySwarmManager> manager;
  ProviderPtr<swarm::SwarmCoordinatorImpl> coordinator;
};

class Providers {
 public:
  Providers();
  Providers(const Providers&) = delete;
  Providers& operator=(const Providers&) = delete;

  std::shared_ptr<ConfigProvider> config;
  ProviderPtr<logging::Logger> logger;
  ProviderPtr<events::EventEmitter> event_emitter;
  ProviderPtr<providers::ProviderRegistry> provider;  // the process-wide registry
  ProviderPtr<speech::STTRegistry> stt;               // the process-wide registry
  ProviderPtr<speech::TTSRegistry> tts;               // the process-wide registry
  ProviderPtr<observability::ObservabilityCollector> observability_collector;
  ProviderPtr<middleware::MiddlewarePipeline> middleware_pipeline;
  ProviderPtr<observability::ObservabilityCollector> metrics_collector_or_none;
  MemoryProviders memory;
  ProviderPtr<runtime::knowledge::GraphStore> doc_graph_store;
  ProviderPtr<runtime::knowledge::community::CommunityStore> community_store;
  ToolProviders tool;
  AgentProviders agent;
  ProviderPtr<runtime::voice::VoiceRuntime> voice_runtime;
  ProviderPtr<runtime::knowledge::KnowledgeRuntime> knowledge_runtime;
  ProviderPtr<runtime::prompt::PromptRuntime> prompt_runtime;
  ProviderPtr<runtime::evaluation::EvaluationRuntime> evaluation_runtime;
  ProviderPtr<runtime::prediction::PredictionRuntime> prediction_runtime;
  ProviderPtr<organization::InMemoryOrganizationManager> organization_manager;
  SwarmProviders swarm;
  ProviderPtr<runtime::workflow::WorkflowRuntime> workflow_runtime;

  // The top-level names, in declaration order (the sub-trees included).
  static const std::vector<std::string_view>& top_level_names();
  // True for the names of the four sub-trees.
  static bool is_group(std::string_view name);
  // The provider at the dotted `path` ("logger", "memory.pipelines.store", "tool.middleware");
  // null when the tree has none there (a sub-tree's own name included). Constant time.
  std::shared_ptr<ProviderBase> find(std::string_view path) const;
};

}  // namespace korvel::core
