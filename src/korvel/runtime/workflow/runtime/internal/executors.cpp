#include "korvel/runtime/workflow/runtime/internal/executors.hpp"

#include "korvel/runtime/workflow/nodes/map.hpp"
#include "korvel/runtime/workflow/nodes/nodes.hpp"
#include "korvel/runtime/workflow/nodes/subworkflow.hpp"

namespace korvel::runtime::workflow::internal {

NodeExecutorMap service_executors(const WorkflowRuntimeOptions& options) {
  NodeExecutorMap executors;
  auto add = [&](std::shared_ptr<WorkflowNodeInterface> executor) {
    std::string type(executor->node_type());
    executors.insert_or_assign(std::move(type), std::move(executor));
  };
  add(std::make_shared<nodes::AgentNode>(options.agents));
  add(std::make_shared<nodes::ToolNode>(options.tools));
  add(std::make_shared<nodes::MemoryNode>(options.memory_store, options.memory_search,
                                          nodes::MemoryNodeOptions{.memory = options.memory}));
  add(std::make_shared<nodes::KnowledgeNode>(options.knowledge));
  add(std::make_shared<nodes::PromptNode>(options.prompts));
  add(std::make_shared<nodes::ModelNode>(options.provider, options.models));
  add(std::make_shared<nodes::DecisionNode>());
  add(std::make_shared<nodes::HumanApprovalNode>());
  return executors;
}

void add_engine_executors(const std::shared_ptr<WorkflowEngine>& engine,
                          const std::shared_ptr<WorkflowRegistryInterface>& registry) {
  // Both run their bodies on the engine that holds them, so they hold it weakly.
  if (!engine->has_executor("map"))
    engine->register_executor(std::make_shared<nodes::MapNode>(engine));
  if (!engine->has_executor("subworkflow")) {
    engine->register_executor(std::make_shared<nodes::SubworkflowNode>(engine, registry));
  }
}

}  // namespace korvel::runtime::workflow::internal
