#include "korvel/runtime/reflection/context/internal/narrowed_copy.hpp"

#include <string>
#include <utility>

#include "korvel/host/errors.hpp"

namespace korvel::runtime::reflection::context::internal {

types::ReflectionContext narrowed_copy(const types::ReflectionContext& context,
                                       types::ReflectionType reflection_type, std::string_view key,
                                       host::Value value) {
  types::ReflectionContext copy{.execution_id = context.execution_id,
                                .execution_result = context.execution_result,
                                .reflection_type = reflection_type,
                                .metadata = context.metadata};
  copy.metadata[std::string(key)] = std::move(value);
  return copy;
}

void copy_sub_context(const types::ReflectionContext& from, types::ReflectionContext& to,
                      std::string_view field) {
  if (field == "goal_context") {
    to.goal_context = from.goal_context;
  } else if (field == "agent_context") {
    to.agent_context = from.agent_context;
  } else if (field == "tool_context") {
    to.tool_context = from.tool_context;
  } else if (field == "knowledge_context") {
    to.knowledge_context = from.knowledge_context;
  } else if (field == "memory_context") {
    to.memory_context = from.memory_context;
  } else {
    throw AttributeError("'" + std::string(field) +
                         "' is not a sub-context of ReflectionContext; use goal_context, "
                         "agent_context, tool_context, knowledge_context or memory_context");
  }
}

}  // namespace korvel::runtime::reflection::context::internal
