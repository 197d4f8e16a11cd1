#include "korvel/runtime/reflection/analyzers/tool.hpp"

#include "korvel/runtime/reflection/analyzers/internal/resource_tally.hpp"

namespace korvel::runtime::reflection::analyzers {
namespace {

constexpr internal::ResourceTexts TEXTS{"No tool context available", "No tool calls made",
                                        " tool call(s) failed", 0.2};

}  // namespace

std::string ToolAnalyzer::name() const { return "tool"; }

std::vector<types::ReflectionType> ToolAnalyzer::supported_types() const {
  return {types::ReflectionType::TOOL, types::ReflectionType::MULTI_STEP};
}

async::Task<types::AnalysisResult> ToolAnalyzer::analyze(const types::ReflectionContext& context) {
  const auto& resource = context.tool_context;
  if (!resource) co_return internal::absent_resource(name(), context, TEXTS);
  co_return internal::resource_result(
      name(), context, TEXTS, resource->tool_calls.empty(),
      internal::count_unset(resource->tool_results, "success", false));
}

}  // namespace korvel::runtime::reflection::analyzers
