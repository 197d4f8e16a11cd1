// Edge routers and the condition language they test run values with.
//
// A condition is `key == expected`, `key != expected` (the first "==" wins, else the first "!=")
// or a bare `key`. The key's value is compared in its text form ("None", "True", "3", "2.0",
// "['a', 1]") with the expected text, trimmed and stripped of surrounding quotes; a bare key
// answers the value's truth.
//
//   using namespace korvel::runtime::workflow;
//   korvel::Value values{{"status", "done"}, {"count", 3}};
//   matches("status == 'done'", values);  // true
//   matches("count == 3.0", values);      // false: an integer reads "3"
//   matches("missing", values);           // false
#pragma once

#include <initializer_list>
#include <string_view>

#include "korvel/async/task.hpp"
#include "korvel/host/value.hpp"
#include "korvel/runtime/workflow/contracts.hpp"
#include "korvel/runtime/workflow/interfaces.hpp"
#include "korvel/runtime/workflow/internal/condition.hpp"

namespace korvel::runtime::workflow {

// Whether `condition` holds over the map `values`. A key `values` lacks reads as null.
bool matches(std::string_view condition, const korvel::host::Value& values);

// As above over several maps looked up as one, a later map's entry hiding an earlier one's.
bool matches(std::string_view condition, std::initializer_list<const korvel::host::Value*> layers);

// Fires when the source node succeeded.
class SuccessEdge : public WorkflowEdgeInterface {
 public:
  std::string_view type() const override { return "success"; }
  async::Task<bool> evaluate(const EdgeDefinition& edge, const NodeOutput& node_output,
                             const WorkflowContext& context) override;
};

// Fires when the source node failed.
class FailureEdge : public WorkflowEdgeInterface {
 public:
  std::string_view type() const override { return "failure"; }
  async::Task<bool> evaluate(const EdgeDefinition& edge, const NodeOutput& node_output,
                             const WorkflowContext& context) override;
};

// Without a condition, fires when the source succeeded; with one, when it matches over the
// run's channels, then variables, then the node's output (later ones win). The success flag is
// not consulted once there is a condition. Each condition text is parsed once per router, so one
// router serves one loop thread.
class ConditionEdge : public WorkflowEdgeInterface {
 public:
  std::string_view type() const override { return "condition"; }
  async::Task<bool> evaluate(const EdgeDefinition& edge, const NodeOutput& node_output,
                             const WorkflowContext& context) override;

 private:
  internal::ConditionCache conditions_;
};

}  // namespace korvel::runtime::workflow
