#include "korvel/core/container/providers.hpp"

#include "korvel/core/container/builders.hpp"
#include "korvel/core/container/internal/swarm_wiring.hpp"
#include "korvel/core/container/memory_builders.hpp"
#include "korvel/core/container/memory_components.hpp"
#include "korvel/core/container/workflow_builder.hpp"
#include "korvel/host/hash_tables.hpp"
#include "korvel/providers/factory.hpp"
#include "korvel/speech/factory.hpp"

namespace korvel::core {
namespace {

// What each pipeline builder takes, resolved only as it needs it, so that building one pipeline
// builds nothing another one alone needs.
struct PipelineInputs {
  ProviderPtr<memory::MemoryGraph> graph;
  ProviderPtr<memory::pipeline::MemoryMetrics> metrics;
  ProviderPtr<observability::ObservabilityCollector> collector;
  std::shared_ptr<ConfigSelector> options;
  ProviderPtr<embedding::EmbeddingProvider> embedder;
  ProviderPtr<memory::pipeline::RecordLocks> record_locks;
  std::shared_ptr<MemoryObjects> objects;

  struct Needs {
    bool graph = false, options = false, embedder = false, record_locks = false;
  };
  MemoryBuildInputs resolve(Needs needs) const {
    MemoryBuildInputs inputs;
    if (needs.graph) inputs.graph = (*graph)();
    inputs.metrics = (*metrics)();
    inputs.collector = (*collector)();
    if (needs.options) inputs.options = (*options)();
    if (needs.embedder) inputs.embedder = (*embedder)();
    if (needs.record_locks) inputs.record_locks = (*record_locks)();
    inputs.objects = *objects;
    return inputs;
  }
};

using PipelineBuilder = std::shared_ptr<memory::pipeline::InstrumentedPipeline> (*)(
    std::shared_ptr<memory::backend::MemoryBackend>, const MemoryBuildInputs&);

ProviderPtr<memory::pipeline::MemoryPipeline> pipeline_provider(
    std::string path, ProviderPtr<memory::backend::MemoryBackend> backend, PipelineInputs inputs,
    PipelineInputs::Needs needs, PipelineBuilder build) {
  return make_singleton<memory::pipeline::MemoryPipeline>(
      std::move(path), [backend, inputs = std::move(inputs), needs, build] {
        auto built_on = (*backend)();  // first: the store builder judges the backend in use
        return std::shared_ptr<memory::pipeline::MemoryPipeline>(
            build(built_on, inputs.resolve(needs)));
      });
}

void wire_memory(MemoryProviders& memory) {
  auto backend = memory.backend;
  auto options = memory.options;
  memory.graph = make_singleton<memory::MemoryGraph>(
      "memory.graph", [backend] { return create_memory_graph((*backend)()); });
  memory.embedder = make_singleton<embedding::EmbeddingProvider>(
      "memory.embedder", [options] { return resolve_memory_embedder((*options)()); });

  const PipelineInputs inputs{memory.graph,   memory.metrics,  memory.collector,
                              memory.options, memory.embedder, memory.record_locks,
                              memory.objects};
  using Needs = PipelineInputs::Needs;
  auto& p = memory.pipelines;
  p.store = pipeline_provider(
      "memory.pipelines.store", backend, inputs,
      Needs{.graph = true, .options = true, .embedder = true, .record_locks = true},
      create_memory_store_pipeline);
  p.search = pipeline_provider("memory.pipelines.search", backend, inputs,
                               Needs{.graph = true, .options = true, .embedder = true},
                               create_memory_search_pipeline);
  p.update = pipeline_provider("memory.pipelines.update", backend, inputs,
                               Needs{.options = true, .embedder = true, .record_locks = true},
                               create_memory_update_pipeline);
  p.delete_ =
      pipeline_provider("memory.pipelines.delete", backend, inputs,
                        Needs{.graph = true, .record_locks = true}, create_memory_delete_pipeline);
  p.archive = pipeline_provider("memory.pipelines.archive", backend, inputs,
                                Needs{.record_locks = true}, create_memory_archive_pipeline);
  p.restore = pipeline_provider("memory.pipelines.restore", backend, inputs,
                                Needs{.options = true, .record_locks = true},
                                create_memory_restore_pipeline);
  p.feedback = pipeline_provider("memory.pipelines.feedback", backend, inputs,
                                 Needs{.record_locks = true}, create_memory_feedback_pipeline);
  p.consolidate = pipeline_provider("memory.pipelines.consolidate", backend, inputs,
                                    Needs{.graph = true, .options = true, .record_locks = true},
                                    create_memory_consolidate_pipeline);
  p.navigate = pipeline_provider("memory.pipelines.navigate", backend, inputs, Needs{},
                                 create_memory_navigate_pipeline);

  auto pipelines = memory.pipelines;
  auto metrics = memory.metrics;
  auto collector = memory.collector;
  memory.runtime = make_singleton<memory::MemoryRuntime>(
      "memory.runtime", [backend, pipelines, metrics, collector] {
        auto built_on = (*backend)();
        MemoryPipelineSet set{.store = (*pipelines.store)(),
                              .search = (*pipelines.search)(),
                              .update = (*pipelines.update)(),
                              .delete_ = (*pipelines.delete_)(),
                              .archive = (*pipelines.archive)(),
                              .restore = (*pipelines.restore)(),
                              .feedback = (*pipelines.feedback)(),
                              .consolidate = (*pipelines.consolidate)(),
                              .navigate = (*pipelines.navigate)()};
        return create_memory_runtime(std::move(built_on), set, (*metrics)(), (*collector)());
      });
}

}  // namespace

Providers::Providers() : config(std::make_shared<ConfigProvider>()) {
  // Each builder captures the providers it reads, never `this`: a tree may be moved into place
  // by its owner only as a whole object, and the providers outlive any single call.
  auto cfg = config;
  logger = make_singleton<logging::Logger>(
      "logger", [cfg] { return create_logger(cfg->section("logging")); });
  event_emitter = make_singleton<events::EventEmitter>(
      "event_emitter", [] { return std::make_shared<events::EventEmitter>(); });
  provider = make_singleton<providers::ProviderRegistry>("provider", [] {
    // The process-wide registry, shared by every tree and never owned by one.
    return std::shared_ptr<providers::ProviderRegistry>(std::shared_ptr<void>(),
                                                        &providers::default_registry());
  });
  // The process-wide speech registries, shared by every tree and never owned by one.
  stt = make_singleton<speech::STTRegistry>("stt", [] {
    return std::shared_ptr<speech::STTRegistry>(std::shared_ptr<void>(),
                                                &speech::default_stt_registry());
  });
  tts = make_singleton<speech::TTSRegistry>("tts", [] {
    return std::shared_ptr<speech::TTSRegistry>(std::shared_ptr<void>(),
                                                &speech::default_tts_registry());
  });
  observability_collector = make_singleton<observability::ObservabilityCollector>(
      "observability_collector",
      [cfg] { return create_observability_collector(cfg->section("observability")); });
  auto collector = observability_collector;
  middleware_pipeline =
      make_singleton<middleware::MiddlewarePipeline>("middleware_pipeline", [cfg, collector] {
        return create_middleware_pipeline((*collector)(), cfg->section("observability"));
      });
  metrics_collector_or_none = make_singleton<observability::ObservabilityCollector>(
      "metrics_collector_or_none", [cfg, collector] {
        return create_metrics_collector_or_none((*collector)(), cfg->section("observability"));
      });

  memory.collector = metrics_collector_or_none;
  memory.options = std::make_shared<ConfigSelector>("memory.options", cfg, "memory.options");
  memory.registry = make_singleton<memory::MemoryRegistry>(
      "memory.registry", [] { return std::make_shared<memory::MemoryRegistry>(); });
  memory.metrics = make_singleton<memory::pipeline::MemoryMetrics>(
      "memory.metrics", [] { return create_memory_metrics(); });
  memory.backend = make_singleton<memory::backend::MemoryBackend>(
      "memory.backend", [] { return create_memory_backend(); });
  memory.record_locks = make_singleton<memory::pipeline::RecordLocks>(
      "memory.record_locks", [] { return std::make_shared<memory::pipeline::RecordLocks>(); });
  memory.objects = std::make_shared<MemoryObjects>();
  wire_memory(memory);
  doc_graph_store = make_singleton<runtime::knowledge::GraphStore>(
      "doc_graph_store", [] { return std::make_shared<runtime::knowledge::InMemoryGraphStore>(); });
  community_store = make_singleton<runtime::knowledge::community::CommunityStore>(
      "community_store",
      [] { return std::make_shared<runtime::knowledge::community::InMemoryCommunityStore>(); });

  tool.middleware = middleware_pipeline;
  tool.registry = make_singleton<tools::ToolRegistry>(
      "tool.registry", [] { return std::make_shared<tools::ToolRegistry>(); });
  auto tool_registry = tool.registry;
  auto pipeline = middleware_pipeline;
  tool.runtime = make_singleton<tools::ToolRuntime>("tool.runtime", [tool_registry, pipeline] {
    return create_tool_runtime((*tool_registry)(), (*pipeline)());
  });

  agent.middleware = middleware_pipeline;
  agent.registry = make_singleton<agents::AgentRegistry>(
      "agent.registry", [] { return std::make_shared<agents::AgentRegistry>(); });
  // The circle agent runtime -> swarm coordinator -> organization manager -> agent runtime is
  // closed lazily: the runtime holds a coordinator that resolves `swarm.coordinator` only when it
  // first coordinates. That provider is declared here and given its builder below, once the
  // organization manager it reads exists.
  swarm.coordinator = make_singleton<swarm::SwarmCoordinatorImpl>("swarm.coordinator", nullptr);
  // Held weakly: the coordinator's builder reaches back to this runtime through the organization.
  std::weak_ptr<Provider<swarm::SwarmCoordinatorImpl>> coordinator = swarm.coordinator;
  agent.coordinator =
      make_singleton<runtime::agent::SwarmCoordinator>("agent.coordinator", [coordinator] {
        return std::make_shared<internal::LazyCoordinator>(
            [coordinator]() -> std::shared_ptr<runtime::agent::SwarmCoordinator> {
              auto provider = coordinator.lock();
              if (!provider) {
                throw host::RuntimeError(
                    "the container that built this agent runtime is gone, and its swarm "
                    "coordinator with it; keep the container while its runtimes are in use");
              }
              return (*provider)();
            });
      });
  auto lazy = agent.coordinator;
  agent.runtime = make_singleton<runtime::agent::AgentRuntime>("agent.runtime", [pipeline, lazy] {
    return create_agent_runtime({.middleware = (*pipeline)(), .coordinator = (*lazy)()});
  });

  auto agent_runtime = agent.runtime;
  auto emitter = event_emitter;
  voice_runtime = make_singleton<runtime::voice::VoiceRuntime>(
      "voice_runtime",
      [agent_runtime, emitter] { return create_voice_runtime((*agent_runtime)(), (*emitter)()); });
  knowledge_runtime = make_singleton<runtime::knowledge::KnowledgeRuntime>(
      "knowledge_runtime", [] { return create_knowledge_runtime(); });
  prompt_runtime = make_singleton<runtime::prompt::PromptRuntime>(
      "prompt_runtime", [] { return create_prompt_runtime(); });
  evaluation_runtime = make_singleton<runtime::evaluation::EvaluationRuntime>(
      "evaluation_runtime",
      [] { return std::make_shared<runtime::evaluation::EvaluationRuntime>(); });
  prediction_runtime =
      make_singleton<runtime::prediction::PredictionRuntime>("prediction_runtime", [cfg] {
        const Value section = cfg->section("prediction");
        const auto options = section.is_object() ? section.find("options") : section.end();
        return create_prediction_runtime(section.is_object() && options != section.end() ? *options
                                                                                         : Value());
      });
  organization_manager = make_singleton<organization::InMemoryOrganizationManager>(
      "organization_manager", [agent_runtime, emitter, cfg] {
        return create_organization_manager((*agent_runtime)(), (*emitter)(),
                                           cfg->section("organization"));
      });

  swarm.organization = organization_manager;
  swarm.agents = agent.runtime;
  swarm.events = event_emitter;
  swarm.config = std::make_shared<ConfigSelector>("swarm.config", cfg, "swarm");
  auto organization = organization_manager;
  auto swarm_config = swarm.config;
  swarm.manager = make_singleton<swarm::InMemorySwarmManager>(
      "swarm.manager", [organization, agent_runtime, emitter, swarm_config] {
        return create_swarm_manager((*organization)(), (*agent_runtime)(), (*emitter)(),
                                    (*swarm_config)());
      });
  swarm.coordinator->replace_builder([organization, emitter, swarm_config] {
    return create_swarm_coordinator((*organization)(), (*emitter)(), (*swarm_config)());
  });

  auto tool_runtime = tool.runtime;
  auto knowledge = knowledge_runtime;
  auto memory_store = memory.pipelines.store;
  auto memory_search = memory.pipelines.search;
  auto memory_runtime = memory.runtime;
  auto prompts = prompt_runtime;
  workflow_runtime = make_singleton<runtime::workflow::WorkflowRuntime>(
      "workflow_runtime", [agent_runtime, tool_runtime, knowledge, memory_store, memory_search,
                           memory_runtime, prompts, pipeline, cfg] {
        return create_workflow_runtime({.agents = (*agent_runtime)(),
                                        .tools = (*tool_runtime)(),
                                        .prompts = (*prompts)(),
                                        .memory_store = (*memory_store)(),
                                        .memory_search = (*memory_search)(),
                                        .memory = (*memory_runtime)(),
                                        .knowledge = (*knowledge)(),
                                        .middleware = (*pipeline)()},
                                       cfg->section("workflow"));
      });
}

const std::vector<std::string_view>& Providers::top_level_names() {
  static const std::vector<std::string_view> names = {"config",
                                                      "logger",
                                                      "event_emitter",
                                                      "provider",
                                                      "stt",
                                                      "tts",
                                                      "observability_collector",
                                                      "middleware_pipeline",
                                                      "metrics_collector_or_none",
                                                      "memory",
                                                      "doc_graph_store",
                                                      "community_store",
                                                      "tool",
                                                      "agent",
                                                      "voice_runtime",
                                                      "knowledge_runtime",
                                                      "prompt_runtime",
                                                      "evaluation_runtime",
                                                      "prediction_runtime",
                                                      "organization_manager",
                                                      "swarm",
                                                      "workflow_runtime"};
  return names;
}

bool Providers::is_group(std::string_view name) {
  return name == "memory" || name == "tool" || name == "agent" || name == "swarm";
}

namespace {

using NodeOf = std::shared_ptr<ProviderBase> (*)(const Providers&);
using NodeTable = host::HashMap<std::string_view, NodeOf>;

// Every path and how to reach its node, built once per process.
const NodeTable& node_table() {
  static const NodeTable table = {
#define KORVEL_NODE(path, member)                                                      \
  {                                                                                    \
    path, [](const Providers& t) -> std::shared_ptr<ProviderBase> { return t.member; } \
  }
      KORVEL_NODE("config", config),
      KORVEL_NODE("logger", logger),
      KORVEL_NODE("event_emitter", event_emitter),
      KORVEL_NODE("provider", provider),
      KORVEL_NODE("stt", stt),
      KORVEL_NODE("tts", tts),
      KORVEL_NODE("observability_collector", observability_collector),
      KORVEL_NODE("middleware_pipeline", middleware_pipeline),
      KORVEL_NODE("metrics_collector_or_none", metrics_collector_or_none),
      KORVEL_NODE("memory.collector", memory.collector),
      KORVEL_NODE("memory.options", memory.options),
      KORVEL_NODE("memory.registry", memory.registry),
      KORVEL_NODE("memory.metrics", memory.metrics),
      KORVEL_NODE("memory.backend", memory.backend),
      KORVEL_NODE("memory.graph", memory.graph),
      KORVEL_NODE("memory.embedder", memory.embedder),
      KORVEL_NODE("memory.pipelines.store", memory.pipelines.store),
      KORVEL_NODE("memory.pipelines.search", memory.pipelines.search),
      KORVEL_NODE("memory.pipelines.update", memory.pipelines.update),
      KORVEL_NODE("memory.pipelines.delete", memory.pipelines.delete_),
      KORVEL_NODE("memory.pipelines.archive", memory.pipelines.archive),
      KORVEL_NODE("memory.pipelines.restore", memory.pipelines.restore),
      KORVEL_NODE("memory.pipelines.feedback", memory.pipelines.feedback),
      KORVEL_NODE("memory.pipelines.consolidate", memory.pipelines.consolidate),
      KORVEL_NODE("memory.pipelines.navigate", memory.pipelines.navigate),
      KORVEL_NODE("memory.runtime", memory.runtime),
      KORVEL_NODE("doc_graph_store", doc_graph_store),
      KORVEL_NODE("community_store", community_store),
      KORVEL_NODE("tool.middleware", tool.middleware),
      KORVEL_NODE("tool.registry", tool.registry),
      KORVEL_NODE("tool.runtime", tool.runtime),
      KORVEL_NODE("agent.middleware", agent.middleware),
      KORVEL_NODE("agent.registry", agent.registry),
      KORVEL_NODE("agent.runtime", agent.runtime),
      KORVEL_NODE("voice_runtime", voice_runtime),
      KORVEL_NODE("knowledge_runtime", knowledge_runtime),
      KORVEL_NODE("prompt_runtime", prompt_runtime),
      KORVEL_NODE("evaluation_runtime", evaluation_runtime),
      KORVEL_NODE("prediction_runtime", prediction_runtime),
      KORVEL_NODE("organization_manager", organization_manager),
      KORVEL_NODE("swarm.organization", swarm.organization),
      KORVEL_NODE("swarm.agents", swarm.agents),
      KORVEL_NODE("swarm.events", swarm.events),
      KORVEL_NODE("swarm.config", swarm.config),
      KORVEL_NODE("swarm.manager", swarm.manager),
      KORVEL_NODE("swarm.coordinator", swarm.coordinator),
      KORVEL_NODE("workflow_runtime", workflow_runtime)};
#undef KORVEL_NODE
  return table;
}

}  // namespace

std::shared_ptr<ProviderBase> Providers::find(std::string_view path) const {
  const auto& table = node_table();
  auto it = table.find(path);
  return it == table.end() ? nullptr : it->second(*this);
}

}  // namespace korvel::core
