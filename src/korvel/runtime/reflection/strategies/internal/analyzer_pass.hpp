// The walk every reflection strategy makes over its analyzers: an analyzer takes part when its
// supported types hold the context's type, and each one that takes part is awaited before the
// next is looked at. Strategies differ only in how often they walk, which analyzers they admit
// beyond that test and what they write into the results.
#pragma once

#include <functional>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/runtime/reflection/interfaces/analyzer.hpp"
#include "korvel/runtime/reflection/interfaces/strategy.hpp"
#include "korvel/runtime/reflection/types/models.hpp"

namespace korvel::runtime::reflection::strategies::internal {

// Every reflection type, in declaration order; a new list per call.
std::vector<types::ReflectionType> every_reflection_type();

// Whether `analyzer` takes part for `context`: its supported types hold the context's type.
bool participates(const interfaces::ReflectionAnalyzerInterface& analyzer,
                  const types::ReflectionContext& context);

struct PassOptions {
  // Asked only for an analyzer that takes part; false skips it. Unset admits every one.
  std::function<bool(const interfaces::ReflectionAnalyzerInterface&)> admits{};
  // Called on each result as soon as it is returned, with the analyzer that returned it.
  std::function<void(types::AnalysisResult&, const interfaces::ReflectionAnalyzerInterface&)> tag{};
};

// One walk over `analyzers` in list order, appending the result of each analyzer that takes part
// (and that `admits` lets in) to `results`. Whatever an analyzer, `admits` or `tag` raises ends
// the walk at once; the caller drops `results` with it. Await at once: the references must
// outlive the task.
async::Task<void> run_analyzer_pass(const types::ReflectionContext& context,
                                    const interfaces::Analyzers& analyzers,
                                    std::vector<types::AnalysisResult>& results,
                                    PassOptions options = {});

}  // namespace korvel::runtime::reflection::strategies::internal
