// `KnowledgeNode`, the executor of node type "knowledge": one node searches the knowledge base
// ("operation" "search", the default) or ingests documents under a source ("ingest") through the
// knowledge runtime. Both act on the runtime's default namespace: the run's tenant is not passed.
//
//   KnowledgeNode node_executor(knowledge_runtime);
//   NodeDefinition node{.name = "find", .node_type = "knowledge",
//                       .config = {{"query", "$input.question"}, {"max_results", 3}}};
//   NodeOutput out = co_await node_executor.execute(node, context);
//   // out.output == {"chunks": [{"id": ..., "content": ..., "score": ...}, ...], "count": 3}
#pragma once

#include <memory>
#include <string_view>

#include "korvel/runtime/workflow/interfaces.hpp"

namespace korvel::runtime::knowledge {
class KnowledgeRuntime;
}

namespace korvel::runtime::workflow::nodes {

class KnowledgeNode : public WorkflowNodeInterface {
 public:
  // `knowledge` may be null: nodes then fail "no knowledge runtime configured".
  explicit KnowledgeNode(std::shared_ptr<knowledge::KnowledgeRuntime> knowledge = nullptr);

  std::string_view node_type() const override { return "knowledge"; }
  // Search: {"chunks", "count"}; ingest: {"source_id", "chunks_created"} of the runtime's result.
  // Every error of the knowledge runtime becomes a failed output with its text; "strategy" that
  // is not text and "max_results" that is not an integer raise TypeError.
  async::Task<NodeOutput> execute(const NodeDefinition& node,
                                  const WorkflowContext& context) override;
  // Search needs a truthy "query"; ingest truthy "documents" and "source_id"; any other
  // operation is refused.
  async::Task<bool> validate(const NodeDefinition& node) override;

 private:
  async::Task<NodeOutput> execute_search(const NodeDefinition& node,
                                         const WorkflowContext& context);
  async::Task<NodeOutput> execute_ingest(const NodeDefinition& node,
                                         const WorkflowContext& context);

  std::shared_ptr<knowledge::KnowledgeRuntime> knowledge_;
};

}  // namespace korvel::runtime::workflow::nodes
