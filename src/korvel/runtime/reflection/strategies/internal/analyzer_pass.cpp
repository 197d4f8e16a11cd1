#include "korvel/runtime/reflection/strategies/internal/analyzer_pass.hpp"

#include <algorithm>
#include <utility>

#include "korvel/host/enum.hpp"
#include "korvel/host/errors.hpp"

namespace korvel::runtime::reflection::strategies::internal {

std::vector<types::ReflectionType> every_reflection_type() {
  const auto members = host::members<types::ReflectionType>();
  return {members.begin(), members.end()};
}

bool participates(const interfaces::ReflectionAnalyzerInterface& analyzer,
                  const types::ReflectionContext& context) {
  const types::ReflectionType type = context.reflection_type;
  const auto supported = analyzer.supported_types();
  return std::find(supported.begin(), supported.end(), type) != supported.end();
}

async::Task<void> run_analyzer_pass(const types::ReflectionContext& context,
                                    const interfaces::Analyzers& analyzers,
                                    std::vector<types::AnalysisResult>& results,
                                    PassOptions options) {
  for (const auto& analyzer : analyzers) {
    // Registries store a null entry like any other; it fails the run instead of the process.
    if (!analyzer) throw host::TypeError("analyzer must not be null");
    if (!participates(*analyzer, context)) continue;
    if (options.admits && !options.admits(*analyzer)) continue;
    types::AnalysisResult result = co_await analyzer->analyze(context);
    if (options.tag) options.tag(result, *analyzer);
    results.push_back(std::move(result));
  }
}

}  // namespace korvel::runtime::reflection::strategies::internal
