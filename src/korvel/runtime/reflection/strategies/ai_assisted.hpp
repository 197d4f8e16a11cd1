// One plain pass over the analyzers that serve the context's type, each result labelled as
// AI-assisted and with the analyzer that made it. No model is called: the labels are markers,
// and scores and findings stay as the analyzers gave them.
//
//   AIAssistedStrategy strategy;
//   types::ReflectionContext context{.reflection_type = types::ReflectionType::SELF};
//   interfaces::Analyzers analyzers;  // the registered ones
//   auto result = co_await strategy.execute(context, analyzers);
//   result.analysis_results[0].metadata["analyzer"];  // e.g. "reasoning"
//   result.metadata;                                  // {"ai_enhanced": true}
#pragma once

#include <string>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/runtime/reflection/interfaces/strategy.hpp"
#include "korvel/runtime/reflection/types/models.hpp"

namespace korvel::runtime::reflection::strategies {

// Stateless: one instance serves any number of runs.
class AIAssistedStrategy : public interfaces::ReflectionStrategyInterface {
 public:
  // "ai_assisted".
  std::string name() const override;
  // Every reflection type, a new list per call.
  std::vector<types::ReflectionType> supported_types() const override;
  // The results of the analyzers that serve the context's type, in list order, each with
  // metadata "ai_assisted" true and then "analyzer" its analyzer's name (replacing what the
  // analyzer put there). Metadata {"ai_enhanced": true}. An analyzer's failure ends the run.
  async::Task<interfaces::ReflectionStrategyResult> execute(
      const types::ReflectionContext& context, const interfaces::Analyzers& analyzers) override;
};

}  // namespace korvel::runtime::reflection::strategies
