#include "korvel/runtime/workflow/nodes/knowledge.hpp"

#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "korvel/host/errors.hpp"
#include "korvel/host/text.hpp"
#include "korvel/host/value.hpp"
#include "korvel/runtime/knowledge/runtime/runtime.hpp"
#include "korvel/runtime/workflow/references.hpp"

namespace korvel::runtime::workflow::nodes {

namespace {

// The configured operation: "search" when the key is missing, null when it holds null.
Value operation_of(const NodeDefinition& node) {
  const Value* operation = host::find_key(node.config, "operation");
  return operation != nullptr ? *operation : Value("search");
}

bool truthy_entry(const Value& config, std::string_view key) {
  const Value* value = host::find_key(config, key);
  return value != nullptr && host::truthy(*value);
}

}  // namespace

KnowledgeNode::KnowledgeNode(std::shared_ptr<knowledge::KnowledgeRuntime> knowledge)
    : knowledge_(std::move(knowledge)) {}

async::Task<NodeOutput> KnowledgeNode::execute(const NodeDefinition& node,
                                               const WorkflowContext& context) {
  if (knowledge_ == nullptr) co_return fail(node, "no knowledge runtime configured");
  const Value operation = operation_of(node);
  if (operation == "search") co_return co_await execute_search(node, context);
  if (operation == "ingest") co_return co_await execute_ingest(node, context);
  co_return fail(node, "unknown knowledge operation: " + host::repr(operation));
}

async::Task<bool> KnowledgeNode::validate(const NodeDefinition& node) {
  const Value operation = operation_of(node);
  if (operation == "ingest") {
    co_return truthy_entry(node.config, "documents") && truthy_entry(node.config, "source_id");
  }
  co_return operation == "search" && truthy_entry(node.config, "query");
}

async::Task<NodeOutput> KnowledgeNode::execute_search(const NodeDefinition& node,
                                                      const WorkflowContext& context) {
  ConfigEntry query = resolve_config_entry(node, "query", context);
  if (query.failure) co_return std::move(*query.failure);
  knowledge::KnowledgeSearchOptions options;
  if (const Value* strategy = host::find_key(node.config, "strategy");
      strategy != nullptr && !strategy->is_null()) {
    options.strategy = host::as_string(*strategy);
  }
  if (const Value* limit = host::find_key(node.config, "max_results")) {
    options.max_results = host::as_int(*limit);
  }
  std::vector<knowledge::contracts::KnowledgeChunk> chunks;
  try {
    chunks = co_await knowledge_->search(host::str_form(query.value), std::move(options));
  } catch (const std::exception& error) {
    co_return fail(node, error.what());
  }
  Value listed = Value::array();
  for (const auto& chunk : chunks) {
    listed.push_back(Value{{"id", chunk.id}, {"content", chunk.content}, {"score", chunk.score}});
  }
  const auto count = static_cast<std::int64_t>(chunks.size());
  co_return NodeOutput{.node_name = node.name,
                       .success = true,
                       .output = Value{{"chunks", std::move(listed)}, {"count", count}}};
}

async::Task<NodeOutput> KnowledgeNode::execute_ingest(const NodeDefinition& node,
                                                      const WorkflowContext& context) {
  // Both keys must be present before "documents" is resolved.
  if (host::find_key(node.config, "documents") == nullptr) {
    co_return fail(node, "missing 'documents' in config");
  }
  const Value* source_id = host::find_key(node.config, "source_id");
  if (source_id == nullptr) co_return fail(node, "missing 'source_id' in config");
  ConfigEntry documents = resolve_config_entry(node, "documents", context);
  if (documents.failure) co_return std::move(*documents.failure);
  knowledge::pipeline::KnowledgeIngestResult result;
  try {
    knowledge::pipeline::KnowledgeIngestRequest request;
    if (!documents.value.is_array()) {
      throw host::TypeError(std::string("documents must be a list, not ") +
                            std::string(host::type_name(documents.value)));
    }
    request.documents.assign(documents.value.begin(), documents.value.end());
    request.source_id = host::as_string(*source_id);
    if (const Value* title = host::find_key(node.config, "source_title")) {
      request.source_title = host::as_string(*title);
    }
    result = co_await knowledge_->ingest(std::move(request));
  } catch (const std::exception& error) {
    co_return fail(node, error.what());
  }
  co_return NodeOutput{
      .node_name = node.name,
      .success = true,
      .output = Value{{"source_id", result.source_id}, {"chunks_created", result.chunks_created}}};
}

}  // namespace korvel::runtime::workflow::nodes
