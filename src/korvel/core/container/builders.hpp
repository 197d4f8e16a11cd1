// The composition root's builders: each makes one shared service from plain arguments (its
// collaborators and its configuration section as a `Value` map, null meaning every default).
// The provider tree calls them lazily; a host may call them to build a service of its own.
//
//   auto collector = korvel::core::create_observability_collector(nullptr);
//   auto pipeline = korvel::core::create_middleware_pipeline(collector, nullptr);  // empty
//   auto tools = korvel::core::create_tool_runtime(std::make_shared<tools::ToolRegistry>(),
//                                                  pipeline);
//
// Builders catch nothing: a section that its record refuses raises the record's ValidationError.
#pragma once

#include <memory>
#include <string>

#include "korvel/core/container/knowledge_options.hpp"
#include "korvel/embedding/base.hpp"
#include "korvel/host/value.hpp"
#include "korvel/logging/base.hpp"
#include "korvel/memory/backend/contract.hpp"
#include "korvel/middleware/pipeline.hpp"
#include "korvel/observability/collector.hpp"
#include "korvel/organization/manager_impl.hpp"
#include "korvel/runtime/agent/runtime.hpp"
#include "korvel/runtime/knowledge/graph_store.hpp"
#include "korvel/runtime/knowledge/runtime/runtime.hpp"
#include "korvel/runtime/knowledge/storage.hpp"
#include "korvel/runtime/prediction/runtime.hpp"
#include "korvel/runtime/prompt/runtime.hpp"
#include "korvel/runtime/voice/runtime.hpp"
#include "korvel/swarm/coordinator.hpp"
#include "korvel/swarm/manager_impl.hpp"
#include "korvel/swarm/types/models.hpp"
#include "korvel/tools/registry.hpp"
#include "korvel/tools/runtime.hpp"

namespace korvel::core {

// Configures process-wide log output from the "logging" section (JSON lines at INFO on standard
// output by default; "output": "file" with a "file_path" writes to that file) and returns the
// logger named "korvel".
std::shared_ptr<logging::Logger> create_logger(const Value& config);

// A collector built from the "observability" section. Raises ImportError when the section asks
// for the enabled "otel" exporter, which this build does not provide.
std::shared_ptr<observability::ObservabilityCollector> create_observability_collector(
    const Value& config = nullptr);

// `collector` when observability and its metrics are enabled, else null.
std::shared_ptr<observability::ObservabilityCollector> create_metrics_collector_or_none(
    std::shared_ptr<observability::ObservabilityCollector> collector,
    const Value& config = nullptr);

// A new, empty middleware pipeline (shared by the tool and agent runtimes). With
// "middleware_enabled" set it warns that the request middleware is not part of this build.
std::shared_ptr<middleware::MiddlewarePipeline> create_middleware_pipeline(
    std::shared_ptr<observability::ObservabilityCollector> collector,
    const Value& config = nullptr);

// A tool runtime over `tool_registry` (through one registry provider, so tools registered later
// are found), with a strict schema validator and `middleware`.
std::shared_ptr<tools::ToolRuntime> create_tool_runtime(
    std::shared_ptr<tools::ToolRegistry> tool_registry,
    std::shared_ptr<middleware::MiddlewarePipeline> middleware = nullptr);

// An agent runtime with its default loops over `options`. The tree passes only the middleware
// pipeline, so its loops answer with their missing-provider error until a host overrides the
// `agent.runtime` provider with a runtime built here from a provider (and its tools).
std::shared_ptr<runtime::agent::AgentRuntime> create_agent_runtime(
    runtime::agent::AgentRuntimeOptions options = {});

// The voice runtime over `agents`, publishing on `events`, with its default sentence length.
std::shared_ptr<runtime::voice::VoiceRuntime> create_voice_runtime(
    std::shared_ptr<runtime::agent::AgentRuntime> agents,
    std::shared_ptr<events::EventEmitter> events);

// A new prompt runtime with its defaults.
std::shared_ptr<runtime::prompt::PromptRuntime> create_prompt_runtime();

// The organization facade over in-memory components, one agent registry shared by the facade
// and its delegation engine, which runs `agents` and publishes on `events`. Its depth limit is
// the section's "max_delegation_depth" (5 when the section or the entry is absent or null);
// ValueError or TypeError for an entry that is no integer.
std::shared_ptr<organization::InMemoryOrganizationManager> create_organization_manager(
    std::shared_ptr<runtime::agent::AgentRuntime> agents,
    std::shared_ptr<events::EventEmitter> events, const Value& config = nullptr);

// The swarm coordinator of the agent runtime's "swarm" loop, over a collaboration engine of its
// own (its run statuses are kept apart from the swarm manager's) whose participants run as
// delegations of `organization`'s delegation engine, announced on `events`. Of the swarm section
// only "max_status_entries" and "max_namespaces" are read, and nothing in it is warned about (the
// swarm manager's builder reports unread settings). SwarmError "SWARM_CONFIG_INVALID" for a
// setting that does not convert; TypeError for a null organization.
std::shared_ptr<swarm::SwarmCoordinatorImpl> create_swarm_coordinator(
    std::shared_ptr<organization::OrganizationManager> organization,
    std::shared_ptr<events::EventEmitter> events = nullptr, const Value& config = nullptr);
std::shared_ptr<swarm::SwarmCoordinatorImpl> create_swarm_coordinator(
    std::shared_ptr<organization::OrganizationManager> organization,
    std::shared_ptr<events::EventEmitter> events, const swarm::types::SwarmConfig& config);

// The governed swarm facade over a new set of in-memory swarm components built from the swarm
// section: its limits and default strategies, `organization`'s delegation engine running each
// collaboration participant (in a collaboration engine apart from the coordinator's), `agents`
// mediating conflicts and `events` receiving the components' announcements. First logs, on
// "korvel.swarm.config", one warning per key that names no setting and per setting that nothing
// reads, at every call. SwarmError "SWARM_CONFIG_INVALID" for a setting that does not convert;
// TypeError for a null organization.
std::shared_ptr<swarm::InMemorySwarmManager> create_swarm_manager(
    std::shared_ptr<organization::OrganizationManager> organization,
    std::shared_ptr<runtime::agent::AgentRuntimeInterface> agents,
    std::shared_ptr<events::EventEmitter> events, const Value& config);
std::shared_ptr<swarm::InMemorySwarmManager> create_swarm_manager(
    std::shared_ptr<organization::OrganizationManager> organization,
    std::shared_ptr<runtime::agent::AgentRuntimeInterface> agents,
    std::shared_ptr<events::EventEmitter> events, const swarm::types::SwarmConfig& config);

// The prediction store the options name: "memory" or absent for the in-process store (which
// refuses a `path`), "sqlite" for the SQLite store at `path` ("predictions.db" when absent).
// PredictionValidationError for any other name, and for a path that is not text.
std::shared_ptr<runtime::prediction::PredictionStore> create_prediction_store(const Value& name,
                                                                              const Value& path);

// The prediction runtime over the store `options` name ("store", "store_path"), the built-in
// comparators and the options' "due_default_limit" (absent or an integer of at least 1).
std::shared_ptr<runtime::prediction::PredictionRuntime> create_prediction_runtime(
    const Value& options = nullptr);

// A new in-memory memory backend.
std::shared_ptr<memory::backend::MemoryBackend> create_memory_backend();

// A knowledge runtime over in-memory "metadata", "content" and "binary" stores and
// `vector_store` (in memory when null) as "vector", with `embedder` and `graph_store` (either may
// be null) and the options' "retrieval_policy" (a settings map or a preset's name; absent or
// false: the default policy), "incremental" with "incremental_sqlite_path" (a SQLite record
// manager there, else one in memory), "enable_cross_encoder", "enable_parent_document",
// "child_chunk_size" and "cache_ttl"; the providers and the cache come from `objects`. Switches
// are flags (`config::read_flag`): ValueError naming the key for anything else; TypeError naming
// the key for a value of the wrong kind and for an object key that holds a value. Other keys are
// not read: each is reported once per process (logger "korvel.core.container"), as is a record
// path given without "incremental".
// Raises what `create_knowledge_runtime` raises for `options` (a map, or null), without opening
// anything: wrong kinds, objects in the map.
void check_knowledge_options(const Value& options);
// Raises what the graph and community stores raise for the "graph_db_path" of `options` (a map,
// or null), without opening anything: a path of another kind or without a file name.
void check_graph_db_path(const Value& options);

std::shared_ptr<runtime::knowledge::KnowledgeRuntime> create_knowledge_runtime(
    std::shared_ptr<runtime::knowledge::StorageProvider> vector_store = nullptr,
    std::shared_ptr<embedding::EmbeddingProvider> embedder = nullptr,
    const Value& options = nullptr,
    std::shared_ptr<runtime::knowledge::GraphStore> graph_store = nullptr,
    const KnowledgeObjects& objects = {});

}  // namespace korvel::core
