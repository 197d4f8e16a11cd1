#include "korvel/memory/pipeline/registry.hpp"

#include <utility>

namespace korvel::memory::pipeline {
namespace {

std::size_t slot(MemoryOperation operation) { return static_cast<std::size_t>(operation); }

}  // namespace

std::string permission_for(MemoryOperation operation) { return "memory:" + to_string(operation); }

void PipelineRegistry::register_(MemoryOperation operation,
                                 std::shared_ptr<MemoryPipeline> pipeline) {
  if (!has(operation)) order_.push_back(operation);
  pipelines_.at(slot(operation)) = std::move(pipeline);
}

std::shared_ptr<MemoryPipeline> PipelineRegistry::get(MemoryOperation operation) const {
  return pipelines_.at(slot(operation));
}

bool PipelineRegistry::has(MemoryOperation operation) const {
  return std::find(order_.begin(), order_.end(), operation) != order_.end();
}

}  // namespace korvel::memory::pipeline
