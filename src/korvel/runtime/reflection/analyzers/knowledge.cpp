#include "korvel/runtime/reflection/analyzers/knowledge.hpp"

#include "korvel/runtime/reflection/analyzers/internal/resource_tally.hpp"

namespace korvel::runtime::reflection::analyzers {
namespace {

constexpr internal::ResourceTexts TEXTS{"No knowledge context available",
                                        "No knowledge queries made", " empty knowledge results",
                                        0.25};

}  // namespace

std::string KnowledgeAnalyzer::name() const { return "knowledge"; }

std::vector<types::ReflectionType> KnowledgeAnalyzer::supported_types() const {
  return {types::ReflectionType::KNOWLEDGE, types::ReflectionType::MULTI_STEP};
}

async::Task<types::AnalysisResult> KnowledgeAnalyzer::analyze(
    const types::ReflectionContext& context) {
  const auto& resource = context.knowledge_context;
  if (!resource) co_return internal::absent_resource(name(), context, TEXTS);
  co_return internal::resource_result(
      name(), context, TEXTS, resource->knowledge_queries.empty(),
      internal::count_unset(resource->knowledge_results, "content", true));
}

}  // namespace korvel::runtime::reflection::analyzers
