// `SubworkflowNode`, the executor of node type "subworkflow": runs another definition as a nested
// run of the same engine inside the node's own execution and reports the child's outcome. The
// child definition is given inline ("definition", a definition map) or by name ("workflow", with
// an optional "version") from the registry; its input is the resolved "input" map. Nesting is
// counted in the context's extensions under "_subworkflow_depth" and refused at `max_depth`.
//
//   auto engine = std::make_shared<WorkflowEngine>();
//   engine->register_executor(std::make_shared<SubworkflowNode>(engine, registry));
//   NodeDefinition node{.name = "child", .node_type = "subworkflow",
//                       .config = {{"workflow", "enrich"}, {"input", {{"id", "$input.id"}}}}};
//   // output: {"output": <child's node outputs>, "status": "completed"}
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "korvel/runtime/workflow/engine.hpp"
#include "korvel/runtime/workflow/interfaces.hpp"

namespace korvel::runtime::workflow::nodes {

class SubworkflowNode : public WorkflowNodeInterface {
 public:
  // The engine usually holds this executor, so it is kept weakly; once it is gone a node raises
  // RuntimeError. `registry` may be null: named workflows are then not found.
  explicit SubworkflowNode(std::weak_ptr<WorkflowEngine> engine,
                           std::shared_ptr<WorkflowRegistryInterface> registry = nullptr,
                           std::int64_t max_depth = 10);

  std::string_view node_type() const override { return "subworkflow"; }
  // Succeeds when the child run ends COMPLETED; the output {"output", "status"} is filled either
  // way, and a failure's error is the child's workflow error, else its last failed node's
  // error, else "subworkflow status: <status>". The child's events stay inside this node. A
  // "definition" that does not read as one, a depth that is no integer and errors of the
  // registry or the engine raise.
  async::Task<NodeOutput> execute(const NodeDefinition& node,
                                  const WorkflowContext& context) override;
  // True when "workflow" or "definition" is truthy.
  async::Task<bool> validate(const NodeDefinition& node) override;

 private:
  // The child definition, or null when none is configured or registered.
  async::Task<std::shared_ptr<const WorkflowDefinition>> resolve_definition(
      const NodeDefinition& node);

  std::weak_ptr<WorkflowEngine> engine_;
  std::shared_ptr<WorkflowRegistryInterface> registry_;
  std::int64_t max_depth_;
};

}  // namespace korvel::runtime::workflow::nodes
