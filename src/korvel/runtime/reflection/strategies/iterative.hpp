// Runs the analyzers that take part for the context again and again, up to a fixed number of
// iterations, until one iteration's mean score reaches a quality threshold.
//
//   korvel::runtime::reflection::strategies::IterativeStrategy strategy(5, 0.9);
//   korvel::runtime::reflection::types::ReflectionContext context;
//   korvel::runtime::reflection::interfaces::Analyzers analyzers;  // e.g. the registered ones
//   auto run = strategy.execute(context, analyzers);  // co_await run: the strategy result
//   // every result carries {"iteration": i}; metadata {"max_iterations": 5,
//   // "quality_threshold": 0.9}
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/runtime/reflection/interfaces/strategy.hpp"
#include "korvel/runtime/reflection/types/models.hpp"

namespace korvel::runtime::reflection::strategies {

// Holds only its bound and threshold, fixed at construction: one instance serves any number of
// runs.
class IterativeStrategy : public interfaces::ReflectionStrategyInterface {
 public:
  // Both are taken as given: a `max_iterations` of 0 or less runs no iteration.
  explicit IterativeStrategy(std::int64_t max_iterations = 3, double quality_threshold = 0.8);

  // "iterative".
  std::string name() const override;
  // All nine reflection types in declaration order, a new list per call; a context of any type
  // runs.
  std::vector<types::ReflectionType> supported_types() const override;
  // Up to `max_iterations` walks over `analyzers`, each running in list order those whose
  // supported types hold the context's type, awaited one after another; every result gets
  // metadata "iteration" = its walk's index, replacing the analyzer's own entry. It stops after
  // the first walk whose mean score (0.0 for a walk without results) is at least
  // `quality_threshold`; that walk's results are kept. Result metadata {"max_iterations",
  // "quality_threshold"} as configured. An analyzer's failure ends the run with that failure and
  // no result.
  async::Task<interfaces::ReflectionStrategyResult> execute(
      const types::ReflectionContext& context, const interfaces::Analyzers& analyzers) override;

 private:
  std::int64_t max_iterations_;
  double quality_threshold_;
};

}  // namespace korvel::runtime::reflection::strategies
