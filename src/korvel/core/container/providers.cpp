#include "korvel/core/container/providers.hpp"

#include <unordered_map>

#include "korvel/core/container/builders.hpp"
#include "korvel/providers/factory.hpp"
#include "korvel/speech/factory.hpp"

namespace korvel::core {
namespace {

SlotPtr slot(std::string path) {
  return make_singleton<void>(path,
                              [path]() -> std::shared_ptr<void> { unavailable_service(path); });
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
  memory.metrics = slot("memory.metrics");
  memory.backend = make_singleton<memory::backend::MemoryBackend>(
      "memory.backend", [] { return create_memory_backend(); });
  memory.graph = slot("memory.graph");
  memory.embedder = slot("memory.embedder");
  memory.pipelines = MemoryPipelineProviders{.store = slot("memory.pipelines.store"),
                                             .search = slot("memory.pipelines.search"),
                                             .update = slot("memory.pipelines.update"),
                                             .delete_ = slot("memory.pipelines.delete"),
                                             .archive = slot("memory.pipelines.archive"),
                                             .restore = slot("memory.pipelines.restore"),
                                             .feedback = slot("memory.pipelines.feedback"),
                                             .consolidate = slot("memory.pipelines.consolidate"),
                                             .navigate = slot("memory.pipelines.navigate")};
  memory.runtime = slot("memory.runtime");

  doc_graph_store = slot("doc_graph_store");
  community_store = slot("community_store");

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
  agent.runtime = make_singleton<runtime::agent::AgentRuntime>(
      "agent.runtime", [pipeline] { return create_agent_runtime({.middleware = (*pipeline)()}); });

  auto agent_runtime = agent.runtime;
  auto emitter = event_emitter;
  voice_runtime = make_singleton<runtime::voice::VoiceRuntime>(
      "voice_runtime",
      [agent_runtime, emitter] { return create_voice_runtime((*agent_runtime)(), (*emitter)()); });
  knowledge_runtime = slot("knowledge_runtime");
  prompt_runtime = make_singleton<runtime::prompt::PromptRuntime>(
      "prompt_runtime", [] { return create_prompt_runtime(); });
  evaluation_runtime = slot("evaluation_runtime");
  prediction_runtime = slot("prediction_runtime");
  organization_manager = slot("organization_manager");

  swarm.organization = organization_manager;
  swarm.agents = agent.runtime;
  swarm.events = event_emitter;
  swarm.config = std::make_shared<ConfigSelector>("swarm.config", cfg, "swarm");
  swarm.manager = slot("swarm.manager");
  swarm.coordinator = slot("swarm.coordinator");

  workflow_runtime = slot("workflow_runtime");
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

std::shared_ptr<ProviderBase> Providers::find(std::string_view path) const {
  const std::unordered_map<std::string_view, std::shared_ptr<ProviderBase>> nodes = {
      {"config", config},
      {"logger", logger},
      {"event_emitter", event_emitter},
      {"provider", provider},
      {"stt", stt},
      {"tts", tts},
      {"observability_collector", observability_collector},
      {"middleware_pipeline", middleware_pipeline},
      {"metrics_collector_or_none", metrics_collector_or_none},
      {"memory.collector", memory.collector},
      {"memory.options", memory.options},
      {"memory.registry", memory.registry},
      {"memory.metrics", memory.metrics},
      {"memory.backend", memory.backend},
      {"memory.graph", memory.graph},
      {"memory.embedder", memory.embedder},
      {"memory.pipelines.store", memory.pipelines.store},
      {"memory.pipelines.search", memory.pipelines.search},
      {"memory.pipelines.update", memory.pipelines.update},
      {"memory.pipelines.delete", memory.pipelines.delete_},
      {"memory.pipelines.archive", memory.pipelines.archive},
      {"memory.pipelines.restore", memory.pipelines.restore},
      {"memory.pipelines.feedback", memory.pipelines.feedback},
      {"memory.pipelines.consolidate", memory.pipelines.consolidate},
      {"memory.pipelines.navigate", memory.pipelines.navigate},
      {"memory.runtime", memory.runtime},
      {"doc_graph_store", doc_graph_store},
      {"community_store", community_store},
      {"tool.middleware", tool.middleware},
      {"tool.registry", tool.registry},
      {"tool.runtime", tool.runtime},
      {"agent.middleware", agent.middleware},
      {"agent.registry", agent.registry},
      {"agent.runtime", agent.runtime},
      {"voice_runtime", voice_runtime},
      {"knowledge_runtime", knowledge_runtime},
      {"prompt_runtime", prompt_runtime},
      {"evaluation_runtime", evaluation_runtime},
      {"prediction_runtime", prediction_runtime},
      {"organization_manager", organization_manager},
      {"swarm.organization", swarm.organization},
      {"swarm.agents", swarm.agents},
      {"swarm.events", swarm.events},
      {"swarm.config", swarm.config},
      {"swarm.manager", swarm.manager},
      {"swarm.coordinator", swarm.coordinator},
      {"workflow_runtime", workflow_runtime}};
  auto it = nodes.find(path);
  return it == nodes.end() ? nullptr : it->second;
}

}  // namespace korvel::core
