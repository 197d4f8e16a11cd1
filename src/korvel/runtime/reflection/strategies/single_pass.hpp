// Runs every analyzer that takes part for the context once, in list order: the strategy the
// reflection runtime uses when a request names none.
//
//   korvel::runtime::reflection::strategies::SinglePassStrategy strategy;
//   korvel::runtime::reflection::types::ReflectionContext context;
//   korvel::runtime::reflection::interfaces::Analyzers analyzers;  // e.g. the registered ones
//   auto run = strategy.execute(context, analyzers);  // co_await run: the strategy result
//   // strategy_name "single_pass", one result per analyzer that supports the context's type
#pragma once

#include <string>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/runtime/reflection/interfaces/strategy.hpp"
#include "korvel/runtime/reflection/types/models.hpp"

namespace korvel::runtime::reflection::strategies {

// Stateless: one instance serves any number of runs, overlapping ones included.
class SinglePassStrategy : public interfaces::ReflectionStrategyInterface {
 public:
  // "single_pass".
  std::string name() const override;
  // All nine reflection types in declaration order, a new list per call; a context of any type
  // runs.
  std::vector<types::ReflectionType> supported_types() const override;
  // The results of the analyzers whose supported types hold the context's type, in list order,
  // each awaited before the next; result metadata empty. An analyzer's failure ends the run with
  // that failure and no result.
  async::Task<interfaces::ReflectionStrategyResult> execute(
      const types::ReflectionContext& context, const interfaces::Analyzers& analyzers) override;
};

}  // namespace korvel::runtime::reflection::strategies
