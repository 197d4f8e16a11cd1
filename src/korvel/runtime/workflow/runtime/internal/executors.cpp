#include "korvel/runtime/workflow/runtime/internal/executors.hpp"

#include "korvel/memory/pipeline/search.hpp"
#include "korvel/memory/pipeline/store.hpp"
#include "korvel/runtime/workflow/nodes/nodes.hpp"

namespace korvel::runtime::workflow::internal {

NodeExecutorMap service_executors(const WorkflowRuntimeOptions& options) {
  NodeExecutorMap executors;
  auto add = [&](std::shared_ptr<WorkflowNodeInterface> executor) {
    std::string type(executor->node_type());
    executors.insert_or_assign(std::move(type), std::move(executor));
  };
  add(std::make_shared<nodes::AgentNode>(options.agents));
  add(std::make_shared<nodes::ToolNode>(options.tools));
  add(std::make_shared<nodes::MemoryNode>(
      std::dynamic_pointer_cast<memory::pipeline::StorePipeline>(options.memory_store),
      std::dynamic_pointer_cast<memory::pipeline::SearchPipeline>(options.memory_search),
      nodes::MemoryNodeOptions{.memory = options.memory}));
  add(std::make_shared<nodes::KnowledgeNode>(options.knowledge));
  add(std::make_shared<nodes::ModelNode>(options.provider, options.models));
  add(std::make_shared<nodes::DecisionNode>());
  add(std::make_shared<nodes::HumanApprovalNode>());
  return executors;
}

void add_engine_executors(const std::shared_ptr<WorkflowEngine>& engine,
                          const std::shared_ptr<WorkflowRegistryInterface>& registry) {
  (void)engine;
  (void)registry;
}

}  // namespace korvel::runtime::workflow::internal
