// Names the workflow node executors' examples leave to the reader: the run's context and the
// collaborators the executors are built with.
#pragma once

#include <map>
#include <memory>
#include <string>

#include <korvel/memory/runtime/runtime.hpp>
#include <korvel/providers/base.hpp>
#include <korvel/runtime/agent/interfaces.hpp>
#include <korvel/runtime/knowledge/runtime/runtime.hpp>
#include <korvel/runtime/model/runtime.hpp>
#include <korvel/runtime/prompt/runtime.hpp>
#include <korvel/runtime/workflow/contracts.hpp>
#include <korvel/runtime/workflow/interfaces.hpp>
#include <korvel/runtime/workflow/registry.hpp>
#include <korvel/tools/runtime.hpp>

namespace example {
extern korvel::runtime::workflow::WorkflowContext& context;
inline std::shared_ptr<korvel::runtime::agent::AgentRuntimeInterface> agent_runtime;
inline std::shared_ptr<korvel::runtime::knowledge::KnowledgeRuntime> knowledge_runtime;
inline std::shared_ptr<korvel::tools::ToolRuntime> tool_runtime;
inline std::shared_ptr<korvel::providers::LLMProvider> provider;
inline std::shared_ptr<korvel::runtime::model::ModelRuntime> model_runtime;
inline std::shared_ptr<korvel::runtime::prompt::PromptRuntime> prompt_runtime;
inline std::shared_ptr<korvel::memory::MemoryRuntime> memory_runtime;
inline std::shared_ptr<korvel::runtime::workflow::WorkflowRegistryInterface> registry;
inline std::map<std::string, std::shared_ptr<korvel::runtime::workflow::WorkflowNodeInterface>>
    engine_executors;
}  // namespace example
