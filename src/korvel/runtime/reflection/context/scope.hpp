// Narrows a reflection context to the sub-contexts one reflection type uses, by a table a
// derived class may replace.
//
//   namespace rt = korvel::runtime::reflection::types;
//   rt::ReflectionContext whole{.tool_context = std::make_shared<rt::ToolContext>(),
//                               .memory_context = std::make_shared<rt::MemoryContext>()};
//   korvel::runtime::reflection::context::ContextScope scope;
//   rt::ReflectionContext tools_only = scope.scope(whole, rt::ReflectionType::TOOL);
//   // tools_only.metadata["scoped_for"] == "tool"; only tool_context is kept
#pragma once

#include <array>
#include <span>
#include <string_view>
#include <utility>

#include "korvel/runtime/reflection/types/models.hpp"

namespace korvel::runtime::reflection::context {

// The sub-context fields ("goal_context", "agent_context", "tool_context", "knowledge_context",
// "memory_context") a context scoped for `first` keeps, in order.
using TypeScope = std::pair<types::ReflectionType, std::span<const std::string_view>>;

// Stateless; `scope` reads the table through `type_scope_map()` on every call.
class ContextScope {
 public:
  virtual ~ContextScope() = default;

  // SELF and CHAIN the agent context, INTERMEDIATE and FINAL the goal context, ERROR none, TOOL,
  // KNOWLEDGE and MEMORY their own, MULTI_STEP tool, knowledge and memory.
  static const std::array<TypeScope, 9> TYPE_SCOPE_MAP;

  // A new context with `context`'s id and result, `reflection_type` as its type, a new metadata
  // map with "scoped_for" set to the type's text, and only the sub-contexts the table lists for
  // the type (none when it has no entry), shared with `context`. `context` is left unchanged.
  // A field name the table lists that is not a sub-context raises AttributeError.
  types::ReflectionContext scope(const types::ReflectionContext& context,
                                 types::ReflectionType reflection_type) const;

 protected:
  // The table `scope` applies: TYPE_SCOPE_MAP.
  virtual std::span<const TypeScope> type_scope_map() const;
};

}  // namespace korvel::runtime::reflection::context
