// `HumanApprovalNode`, the executor of node type "human_approval": lets a run stop until an
// outside party has decided. The decision is looked up in the run's input overlaid with its
// variables under "approval_key" (default "approved"); while it is missing the node answers a
// waiting output, the run ends WAITING, and a resume with the key in its input decides it.
//
//   NodeDefinition node{.name = "sign_off", .node_type = "human_approval"};
//   NodeOutput out = co_await HumanApprovalNode{}.execute(node, context);
//   if (out.waiting) { /* resume later with {"approved": true} */ }
#pragma once

#include <string_view>

#include "korvel/runtime/workflow/interfaces.hpp"

namespace korvel::runtime::workflow::nodes {

class HumanApprovalNode : public WorkflowNodeInterface {
 public:
  std::string_view node_type() const override { return "human_approval"; }
  // Pending (missing key): success false, waiting true, {"approved": null, "status": "pending"}.
  // Rejected (falsy value): success false, {"approved": false}. Approved: {"approved": true}.
  // A key that is a list or a map raises TypeError.
  async::Task<NodeOutput> execute(const NodeDefinition& node,
                                  const WorkflowContext& context) override;
  // Always true: no key is required.
  async::Task<bool> validate(const NodeDefinition& node) override;
};

}  // namespace korvel::runtime::workflow::nodes
