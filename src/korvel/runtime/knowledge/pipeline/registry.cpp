#include "korvel/runtime/knowledge/pipeline/registry.hpp"

#include <utility>

#include "korvel/host/errors.hpp"

namespace korvel::runtime::knowledge::pipeline {

namespace {
Value extras_map(Value extras) { return extras.is_null() ? Value::object() : std::move(extras); }
}  // namespace

PipelineResult PipelineResult::ok(Value data, Value extras) {
  return {.success = true, .data = std::move(data), .metadata = extras_map(std::move(extras))};
}

PipelineResult PipelineResult::fail(std::string error, Value extras) {
  return {.success = false, .error = std::move(error), .metadata = extras_map(std::move(extras))};
}

void KnowledgePipelineRegistry::register_(KnowledgeOperation operation,
                                          std::shared_ptr<KnowledgePipeline> pipeline) {
  if (!pipeline) throw TypeError("pipeline must not be null");
  pipelines_.insert_or_assign(operation, std::move(pipeline));
}

std::shared_ptr<KnowledgePipeline> KnowledgePipelineRegistry::get(
    KnowledgeOperation operation) const {
  const auto* pipeline = pipelines_.get(operation);
  return pipeline ? *pipeline : nullptr;
}

}  // namespace korvel::runtime::knowledge::pipeline
