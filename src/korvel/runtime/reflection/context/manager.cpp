#include "korvel/runtime/reflection/context/manager.hpp"

#include <array>
#include <string_view>
#include <utility>

#include "korvel/host/enum.hpp"
#include "korvel/runtime/reflection/context/internal/narrowed_copy.hpp"

namespace korvel::runtime::reflection::context {

using types::ReflectionContext;
using types::ReflectionType;

async::Task<ReflectionContext> InMemoryReflectionContextManager::collect(
    const types::ReflectionRequest& request) {
  if (!request.context) {
    co_return ReflectionContext{.execution_id = request.execution_id,
                                .execution_result = request.execution_result,
                                .reflection_type = request.reflection_type};
  }
  // Built whole, so the metadata is copied once rather than over a fresh empty map.
  const ReflectionContext& given = *request.context;
  co_return ReflectionContext{.execution_id = request.execution_id,
                              .execution_result = request.execution_result,
                              .reflection_type = request.reflection_type,
                              .goal_context = given.goal_context,
                              .agent_context = given.agent_context,
                              .tool_context = given.tool_context,
                              .knowledge_context = given.knowledge_context,
                              .memory_context = given.memory_context,
                              .metadata = given.metadata};
}

async::Task<ReflectionContext> InMemoryReflectionContextManager::scope(
    const ReflectionContext& context, ReflectionType reflection_type) {
  ReflectionContext scoped =
      internal::narrowed_copy(context, reflection_type, "scoped_for", to_string(reflection_type));
  const bool resources = reflection_type == ReflectionType::MULTI_STEP;
  if (resources || reflection_type == ReflectionType::TOOL) {
    scoped.tool_context = context.tool_context;
  }
  if (resources || reflection_type == ReflectionType::KNOWLEDGE) {
    scoped.knowledge_context = context.knowledge_context;
  }
  if (resources || reflection_type == ReflectionType::MEMORY) {
    scoped.memory_context = context.memory_context;
  }
  if (reflection_type == ReflectionType::SELF || reflection_type == ReflectionType::CHAIN) {
    scoped.agent_context = context.agent_context;
  }
  if (reflection_type == ReflectionType::FINAL || reflection_type == ReflectionType::INTERMEDIATE) {
    scoped.goal_context = context.goal_context;
  }
  co_return scoped;
}

async::Task<ReflectionContext> InMemoryReflectionContextManager::filter_focus(
    const ReflectionContext& context, std::vector<std::string> focus_areas) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> area_map{{
      {"tool", "tool_context"},
      {"knowledge", "knowledge_context"},
      {"memory", "memory_context"},
      {"agent", "agent_context"},
      {"goal", "goal_context"},
  }};
  ReflectionContext focused = internal::narrowed_copy(context, context.reflection_type,
                                                      "focus_areas", host::Value(focus_areas));
  for (const std::string& area : focus_areas) {
    for (const auto& [name, field] : area_map) {
      if (name == area) internal::copy_sub_context(context, focused, field);
    }
  }
  co_return focused;
}

}  // namespace korvel::runtime::reflection::context
