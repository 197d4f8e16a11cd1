// Running one node executor outside an engine, for the executors' suites.
#pragma once

#include <string>
#include <utility>

#include "korvel/async/run.hpp"
#include "korvel/runtime/workflow/contracts.hpp"
#include "korvel/runtime/workflow/interfaces.hpp"

namespace korvel::runtime::workflow::nodes::test {

inline NodeDefinition node_of(std::string node_type, Value config, std::string name = "n") {
  return {.name = std::move(name), .node_type = std::move(node_type), .config = std::move(config)};
}

inline NodeOutput run(WorkflowNodeInterface& executor, const NodeDefinition& node,
                      const WorkflowContext& context = {}) {
  return async::run(executor.execute(node, context));
}

inline bool valid(WorkflowNodeInterface& executor, const NodeDefinition& node) {
  return async::run(executor.validate(node));
}

// The output a node gave for one of the failures it foresees.
inline NodeOutput failed(std::string name, std::string error) {
  return {.node_name = std::move(name), .success = false, .error = std::move(error)};
}

}  // namespace korvel::runtime::workflow::nodes::test
