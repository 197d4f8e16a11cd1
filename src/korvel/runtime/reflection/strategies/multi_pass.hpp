// Runs the analyzers that take part for the context in a fixed number of passes, marking the
// results of every pass after the first as refinements.
//
//   korvel::runtime::reflection::strategies::MultiPassStrategy strategy(3);
//   korvel::runtime::reflection::types::ReflectionContext context;
//   korvel::runtime::reflection::interfaces::Analyzers analyzers;  // e.g. the registered ones
//   auto run = strategy.execute(context, analyzers);  // co_await run: the strategy result
//   // results of passes 1 and 2 carry {"pass": 1 or 2, "refined": true}; metadata {"passes": 3}
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/runtime/reflection/interfaces/strategy.hpp"
#include "korvel/runtime/reflection/types/models.hpp"

namespace korvel::runtime::reflection::strategies {

// Holds only its pass count, fixed at construction: one instance serves any number of runs.
class MultiPassStrategy : public interfaces::ReflectionStrategyInterface {
 public:
  // `max_passes` is taken as given: 0 or less runs no pass.
  explicit MultiPassStrategy(std::int64_t max_passes = 2);

  // "multi_pass".
  std::string name() const override;
  // All nine reflection types in declaration order, a new list per call; a context of any type
  // runs.
  std::vector<types::ReflectionType> supported_types() const override;
  // `max_passes` walks over `analyzers`, each running in list order those whose supported types
  // hold the context's type, awaited one after another; no early stop. The results of pass p > 0
  // get metadata "pass" = p and then "refined" = true, replacing the analyzer's own entries; those
  // of the first pass are left as returned. Result metadata {"passes": max_passes}. An analyzer's
  // failure ends the run with that failure and no result.
  async::Task<interfaces::ReflectionStrategyResult> execute(
      const types::ReflectionContext& context, const interfaces::Analyzers& analyzers) override;

 private:
  std::int64_t max_passes_;
};

}  // namespace korvel::runtime::reflection::strategies
