// `MapNode`, the executor of node type "map": runs one body for every element of a list and
// collects the results. The body is one node of any registered type ({"node_type", "config"}) or a
// registered workflow ({"subworkflow", "input"}, run through the "subworkflow" executor); each
// element runs through the engine's `execute_node` on a private copy of the run's context that
// holds the element in its input under "item_key" (default "item"). "max_concurrency" bounds how
// many elements are inside the engine at once; without it all run together.
//
//   auto engine = std::make_shared<WorkflowEngine>();
//   engine->register_executor(std::make_shared<MapNode>(engine));
//   NodeDefinition node{
//       .name = "each", .node_type = "map",
//       .config = {{"over", "$input.cities"},
//                  {"body", {{"node_type", "decision"},
//                            {"config", {{"condition", "item == 'Oslo'"}}}}},
//                  {"max_concurrency", 4}}};
//   // output: {"results": [{"decision": ..., "condition": ...}, ...], "count": <elements>}
#pragma once

#include <memory>
#include <string_view>

#include "korvel/runtime/workflow/engine.hpp"
#include "korvel/runtime/workflow/interfaces.hpp"

namespace korvel::runtime::workflow::nodes {

class MapNode : public WorkflowNodeInterface {
 public:
  // The engine usually holds this executor, so it is kept weakly; once it is gone every element
  // fails with a RuntimeError's text.
  explicit MapNode(std::weak_ptr<WorkflowEngine> engine);

  std::string_view node_type() const override { return "map"; }
  // Succeeds with {"results": the elements' output maps in element order, "count"} when every
  // element succeeded, else fails with the first failed element's error (in list order). Every
  // element runs to its end before any result is looked at. An element that cannot be set up (a
  // body "input" or "config" that is not a map, a body without "node_type") raises; the other
  // elements are then cancelled and awaited before the error leaves. A negative
  // "max_concurrency" raises ValueError.
  async::Task<NodeOutput> execute(const NodeDefinition& node,
                                  const WorkflowContext& context) override;
  // True when "over" is truthy, "body" is a map with "node_type" or "subworkflow", and a given
  // "max_concurrency" is an integer of at least 1.
  async::Task<bool> validate(const NodeDefinition& node) override;

 private:
  std::weak_ptr<WorkflowEngine> engine_;
};

}  // namespace korvel::runtime::workflow::nodes
