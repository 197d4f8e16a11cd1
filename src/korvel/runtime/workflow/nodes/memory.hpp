// `MemoryNode`, the executor of node type "memory": one node stores a memory record or searches
// the memory, through the memory runtime when one is given, else through the store or search
// pipeline. Records and searches name the run's tenant ("default" when the run has none) unless
// the configuration names one.
//
//   MemoryNode node_executor(nullptr, nullptr, {.memory = memory_runtime});
//   NodeDefinition node{.name = "remember", .node_type = "memory",
//                       .config = {{"content", "$input.fact"}, {"memory_type", "preference"}}};
//   NodeOutput out = co_await node_executor.execute(node, context);
//   // out.output == {"id": "<uuid>", "stored": true}
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "korvel/runtime/workflow/interfaces.hpp"

namespace korvel::memory {
class MemoryRuntime;
}
namespace korvel::memory::pipeline {
class MemoryPipeline;
}

namespace korvel::runtime::workflow::nodes {

// The tenant a memory node names for a run: `tenant_id` itself (an empty one stays empty), or
// "default" when the run has none.
std::string memory_tenant(const std::optional<std::string>& tenant_id);

struct MemoryNodeOptions {
  // Serves both operations when given; the pipelines are then never called.
  std::shared_ptr<memory::MemoryRuntime> memory{};
};

class MemoryNode : public WorkflowNodeInterface {
 public:
  // `store` and `search` are the pipelines of the store and the search operation (a
  // `StorePipeline`, a `SearchPipeline`, or one of them wrapped). Each may be null; a missing
  // collaborator fails the node when it runs.
  explicit MemoryNode(std::shared_ptr<memory::pipeline::MemoryPipeline> store = nullptr,
                      std::shared_ptr<memory::pipeline::MemoryPipeline> search = nullptr,
                      MemoryNodeOptions options = {});

  std::string_view node_type() const override { return "memory"; }
  // Store: {"id", "stored"} (a store the collaborator refused keeps both, with its error).
  // Search: {"results": [{"id", "content"}, ...], "count"}. Records are stamped with the current
  // UTC time. "limit" that is not an integer raises TypeError.
  async::Task<NodeOutput> execute(const NodeDefinition& node,
                                  const WorkflowContext& context) override;
  // True when the operation is "store" or "search", given or told by exactly one of "content"
  // and "query".
  async::Task<bool> validate(const NodeDefinition& node) override;

 private:
  async::Task<NodeOutput> execute_store(const NodeDefinition& node, const WorkflowContext& context);
  async::Task<NodeOutput> execute_search(const NodeDefinition& node,
                                         const WorkflowContext& context);

  std::shared_ptr<memory::pipeline::MemoryPipeline> store_;
  std::shared_ptr<memory::pipeline::MemoryPipeline> search_;
  std::shared_ptr<memory::MemoryRuntime> memory_;
};

}  // namespace korvel::runtime::workflow::nodes
