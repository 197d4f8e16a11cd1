// Runs only the analyzers named in the focus list that travels in the context's metadata under
// "focus_areas"; without a focus (key absent, null or an empty list) every analyzer that serves
// the context's type runs once. There is no fallback: a focus that matches nothing runs nothing.
//
//   SelectiveStrategy strategy;
//   types::ReflectionContext context{.reflection_type = types::ReflectionType::MULTI_STEP};
//   context.metadata["focus_areas"] = {"chain", "tool"};
//   interfaces::Analyzers analyzers;  // the registered ones
//   auto result = co_await strategy.execute(context, analyzers);  // "tool" then "chain"
#pragma once

#include <string>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/runtime/reflection/interfaces/strategy.hpp"
#include "korvel/runtime/reflection/types/models.hpp"

namespace korvel::runtime::reflection::strategies {

// Stateless: one instance serves any number of runs.
class SelectiveStrategy : public interfaces::ReflectionStrategyInterface {
 public:
  // "selective".
  std::string name() const override;
  // Every reflection type, a new list per call.
  std::vector<types::ReflectionType> supported_types() const override;
  // The results of the analyzers, in list order, that serve the context's type and, under a
  // focus, whose name is one of the focus entries (exact text; other kinds match nothing).
  // Metadata {"focus_areas": the entry as read, [] when absent}. A "focus_areas" that is neither
  // null nor a list is TypeError; an analyzer's failure ends the run with it.
  async::Task<interfaces::ReflectionStrategyResult> execute(
      const types::ReflectionContext& context, const interfaces::Analyzers& analyzers) override;
};

}  // namespace korvel::runtime::reflection::strategies
