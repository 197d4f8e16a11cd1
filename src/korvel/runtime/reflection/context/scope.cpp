#include "korvel/runtime/reflection/context/scope.hpp"

#include "korvel/host/enum.hpp"
#include "korvel/runtime/reflection/context/internal/narrowed_copy.hpp"

namespace korvel::runtime::reflection::context {

using types::ReflectionType;

namespace {

constexpr std::array<std::string_view, 1> goal{"goal_context"};
constexpr std::array<std::string_view, 1> agent{"agent_context"};
constexpr std::array<std::string_view, 1> tool{"tool_context"};
constexpr std::array<std::string_view, 1> knowledge{"knowledge_context"};
constexpr std::array<std::string_view, 1> memory{"memory_context"};
constexpr std::array<std::string_view, 3> resources{"tool_context", "knowledge_context",
                                                    "memory_context"};

}  // namespace

const std::array<TypeScope, 9> ContextScope::TYPE_SCOPE_MAP{{
    {ReflectionType::SELF, agent},
    {ReflectionType::INTERMEDIATE, goal},
    {ReflectionType::FINAL, goal},
    {ReflectionType::ERROR, {}},
    {ReflectionType::TOOL, tool},
    {ReflectionType::KNOWLEDGE, knowledge},
    {ReflectionType::MEMORY, memory},
    {ReflectionType::CHAIN, agent},
    {ReflectionType::MULTI_STEP, resources},
}};

std::span<const TypeScope> ContextScope::type_scope_map() const { return TYPE_SCOPE_MAP; }

types::ReflectionContext ContextScope::scope(const types::ReflectionContext& context,
                                             ReflectionType reflection_type) const {
  types::ReflectionContext scoped =
      internal::narrowed_copy(context, reflection_type, "scoped_for", to_string(reflection_type));
  for (const auto& [type, fields] : type_scope_map()) {
    if (type != reflection_type) continue;
    for (std::string_view field : fields) internal::copy_sub_context(context, scoped, field);
    break;
  }
  return scoped;
}

}  // namespace korvel::runtime::reflection::context
