// The shared steps of narrowing a reflection context: a copy without sub-contexts whose metadata
// gains one entry, and the copy of one sub-context named by its field.
#pragma once

#include <string_view>

#include "korvel/host/value.hpp"
#include "korvel/runtime/reflection/types/models.hpp"

namespace korvel::runtime::reflection::context::internal {

// A new context with `context`'s id and result, the given type, no sub-context, and a new
// metadata map holding `context`'s entries with `key` set to `value` (an existing `key` keeps its
// place).
types::ReflectionContext narrowed_copy(const types::ReflectionContext& context,
                                       types::ReflectionType reflection_type, std::string_view key,
                                       host::Value value);

// Shares `from`'s sub-context named `field` ("goal_context", "agent_context", "tool_context",
// "knowledge_context" or "memory_context") with `to`; absent stays absent. Any other name raises
// AttributeError.
void copy_sub_context(const types::ReflectionContext& from, types::ReflectionContext& to,
                      std::string_view field);

}  // namespace korvel::runtime::reflection::context::internal
