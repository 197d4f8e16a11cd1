#include "korvel/runtime/reflection/context/collector.hpp"

#include <utility>

namespace korvel::runtime::reflection::context {

async::Task<types::ReflectionContext> ContextCollector::extract(
    std::string execution_id, types::ExecutionResult execution_result,
    types::ReflectionType reflection_type) {
  co_return types::ReflectionContext{.execution_id = std::move(execution_id),
                                     .execution_result = std::move(execution_result),
                                     .reflection_type = reflection_type};
}

async::Task<std::reference_wrapper<types::ReflectionContext>> ContextCollector::enrich(
    types::ReflectionContext& context, SubContexts given) {
  if (given.goal) context.goal_context = std::move(given.goal);
  if (given.agent) context.agent_context = std::move(given.agent);
  if (given.tools) context.tool_context = std::move(given.tools);
  if (given.knowledge) context.knowledge_context = std::move(given.knowledge);
  if (given.memory) context.memory_context = std::move(given.memory);
  co_return std::ref(context);
}

}  // namespace korvel::runtime::reflection::context
