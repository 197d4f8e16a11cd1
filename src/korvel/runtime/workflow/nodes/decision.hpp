// `DecisionNode`, the executor of node type "decision": evaluates one condition of the workflow
// condition language over everything the run knows and records the boolean. It chooses no branch
// itself: condition edges that test the recorded "decision" do.
//
//   NodeDefinition node{.name = "check", .node_type = "decision",
//                       .config = {{"condition", "status == 'done'"}}};
//   NodeOutput out = co_await DecisionNode{}.execute(node, context);
//   // out.output == {"decision": true, "condition": "status == 'done'"}
#pragma once

#include <string_view>

#include "korvel/runtime/workflow/interfaces.hpp"

namespace korvel::runtime::workflow::nodes {

class DecisionNode : public WorkflowNodeInterface {
 public:
  std::string_view node_type() const override { return "decision"; }
  // Evaluates the configured "condition" over the run's channels, then its input and variables,
  // then every recorded node output (later sources win). Fails "missing 'condition' in config"
  // without the key; a condition that is not text raises the condition language's TypeError.
  async::Task<NodeOutput> execute(const NodeDefinition& node,
                                  const WorkflowContext& context) override;
  // True when "condition" is present and truthy.
  async::Task<bool> validate(const NodeDefinition& node) override;
};

}  // namespace korvel::runtime::workflow::nodes
