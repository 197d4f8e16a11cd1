// Builds reflection contexts by hand: a bare context from an execution's id, result and
// reflection type, then the sub-contexts added as they become known.
//
//   namespace rt = korvel::runtime::reflection::types;
//   korvel::runtime::reflection::context::ContextCollector collector;
//   rt::ReflectionContext context =
//       co_await collector.extract("run-7", rt::ExecutionResult{}, rt::ReflectionType::TOOL);
//   co_await collector.enrich(context, {.tools = std::make_shared<rt::ToolContext>()});
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "korvel/async/task.hpp"
#include "korvel/runtime/reflection/types/models.hpp"

namespace korvel::runtime::reflection::context {

// The sub-contexts `enrich` sets; a null one leaves the context's own in place.
struct SubContexts {
  std::shared_ptr<const types::GoalContext> goal{};
  std::shared_ptr<const types::AgentContext> agent{};
  std::shared_ptr<const types::ToolContext> tools{};
  std::shared_ptr<const types::KnowledgeContext> knowledge{};
  std::shared_ptr<const types::MemoryContext> memory{};
};

// Stateless; both operations complete without suspending.
class ContextCollector {
 public:
  // A new context of the three values, with no sub-context and an empty metadata map.
  async::Task<types::ReflectionContext> extract(std::string execution_id,
                                                types::ExecutionResult execution_result,
                                                types::ReflectionType reflection_type);

  // Sets each given sub-context of `context` in place (shared, not copied) and answers `context`
  // itself; never clears one and touches no other field. The caller keeps `context` alive until
  // the task ends.
  async::Task<std::reference_wrapper<types::ReflectionContext>> enrich(
      types::ReflectionContext& context, SubContexts given = {});
};

}  // namespace korvel::runtime::reflection::context
