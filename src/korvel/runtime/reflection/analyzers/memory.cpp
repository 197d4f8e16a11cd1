#include "korvel/runtime/reflection/analyzers/memory.hpp"

#include "korvel/runtime/reflection/analyzers/internal/resource_tally.hpp"

namespace korvel::runtime::reflection::analyzers {
namespace {

constexpr internal::ResourceTexts TEXTS{"No memory context available",
                                        "No memory operations performed",
                                        " memory operation(s) failed", 0.25};

}  // namespace

std::string MemoryAnalyzer::name() const { return "memory"; }

std::vector<types::ReflectionType> MemoryAnalyzer::supported_types() const {
  return {types::ReflectionType::MEMORY, types::ReflectionType::MULTI_STEP};
}

async::Task<types::AnalysisResult> MemoryAnalyzer::analyze(
    const types::ReflectionContext& context) {
  const auto& resource = context.memory_context;
  if (!resource) co_return internal::absent_resource(name(), context, TEXTS);
  co_return internal::resource_result(
      name(), context, TEXTS, resource->memory_operations.empty(),
      internal::count_unset(resource->memory_results, "success", false));
}

}  // namespace korvel::runtime::reflection::analyzers
