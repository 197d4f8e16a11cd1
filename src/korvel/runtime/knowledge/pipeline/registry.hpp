// The five knowledge operations, the contract of a pipeline that carries one out, the uniform
// result every pipeline answers, and the map from operation to pipeline.
//
// The knowledge runtime fills one registry and dispatches each operation to the pipeline
// registered for it; `get` answers nullptr, not an error, for an operation with none. This
// `PipelineResult` is the knowledge area's own (the memory pipelines have another).
//
//   KnowledgePipelineRegistry pipelines;
//   pipelines.register_(KnowledgeOperation::SEARCH, search_pipeline);
//   if (auto pipeline = pipelines.get(KnowledgeOperation::SEARCH)) {
//     PipelineResult result = co_await pipeline->execute(std::any(request));
//   }
//   PipelineResult::ok(Value(5), Value{{"latency_ms", 12.5}});   // latency_ms field stays 0.0
//   PipelineResult::fail("no such source", Value{{"source_id", "d1"}});
#pragma once

#include <any>
#include <boost/describe/class.hpp>
#include <boost/describe/enum.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/host/enum.hpp"
#include "korvel/host/ordered_map.hpp"
#include "korvel/host/record.hpp"
#include "korvel/host/value.hpp"

namespace korvel::runtime::knowledge::pipeline {

enum class KnowledgeOperation { INGEST, UPDATE, DELETE, REINDEX, SEARCH };
BOOST_DESCRIBE_ENUM(KnowledgeOperation, INGEST, UPDATE, DELETE, REINDEX, SEARCH)

// What a pipeline answers. Nothing is checked: a success may carry an error text.
struct PipelineResult {
  bool success = false;
  Value data = nullptr;  // the operation's result; null when none
  std::optional<std::string> error{};
  double latency_ms = 0.0;
  Value metadata = Value::object();

  // Success with `data`; `extras` (a map) becomes `metadata`, whatever its keys.
  static PipelineResult ok(Value data, Value extras = Value::object());
  // Failure with `error`; `extras` (a map) becomes `metadata`, whatever its keys.
  static PipelineResult fail(std::string error, Value extras = Value::object());
};
BOOST_DESCRIBE_STRUCT(PipelineResult, (), (success, data, error, latency_ms, metadata))
KORVEL_RECORD_EQUALITY(PipelineResult)

class KnowledgePipeline {
 public:
  virtual ~KnowledgePipeline() = default;
  // Carries the operation out for `request`, a record of the pipeline's own kind.
  virtual async::Task<PipelineResult> execute(std::any request) = 0;
};

// Pipelines by operation, in first-registration order. Not thread-safe: used on the loop thread.
class KnowledgePipelineRegistry {
 public:
  // Files `pipeline` under `operation`; an operation already present keeps its place and gets
  // the new pipeline. One pipeline may serve several operations. TypeError "pipeline must not
  // be null".
  void register_(KnowledgeOperation operation, std::shared_ptr<KnowledgePipeline> pipeline);
  // The pipeline for `operation`, or nullptr.
  std::shared_ptr<KnowledgePipeline> get(KnowledgeOperation operation) const;
  bool contains(KnowledgeOperation operation) const { return pipelines_.contains(operation); }
  // The operations that have a pipeline, in first-registration order.
  std::vector<KnowledgeOperation> list() const { return pipelines_.keys(); }

 private:
  host::OrderedMap<KnowledgeOperation, std::shared_ptr<KnowledgePipeline>> pipelines_{};
};

using host::operators::operator<<;

}  // namespace korvel::runtime::knowledge::pipeline
