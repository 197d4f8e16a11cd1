// The contract of a reflection strategy: which of the given analyzers run on a context, and how
// often, collected into a `ReflectionStrategyResult`.
//
//   namespace rt = korvel::runtime::reflection::types;
//   class OnceStrategy : public ReflectionStrategyInterface {
//    public:
//     std::string name() const override { return "once"; }
//     std::vector<rt::ReflectionType> supported_types() const override { return {}; }
//     korvel::async::Task<ReflectionStrategyResult> execute(const rt::ReflectionContext& context,
//                                                           const Analyzers& analyzers) override {
//       std::vector<rt::AnalysisResult> results;
//       for (const auto& analyzer : analyzers) {
//         results.push_back(co_await analyzer->analyze(context));
//       }
//       co_return ReflectionStrategyResult(std::move(results), name());
//     }
//   };
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/host/value.hpp"
#include "korvel/runtime/reflection/interfaces/analyzer.hpp"
#include "korvel/runtime/reflection/types/models.hpp"

namespace korvel::runtime::reflection::interfaces {

// The analyzers a strategy is handed, in the order it runs them.
using Analyzers = std::vector<std::shared_ptr<ReflectionAnalyzerInterface>>;

// What one strategy run produced: the analysis results in collection order, the strategy's name
// and its extras. The holder owns the list it is given (moved in).
class ReflectionStrategyResult {
 public:
  // A null or empty `metadata` becomes a new empty map; any other value is kept as given.
  ReflectionStrategyResult(std::vector<types::AnalysisResult> analysis_results,
                           std::string strategy_name, host::Value metadata = nullptr);

  std::vector<types::AnalysisResult> analysis_results;
  std::string strategy_name;
  host::Value metadata;
};

// Every operation is abstract; each default body, which a derived class may call explicitly,
// answers a value-initialised result (an empty name, no types, no results).
class ReflectionStrategyInterface {
 public:
  virtual ~ReflectionStrategyInterface() = default;
  // The strategy's name, copied into every result it builds.
  virtual std::string name() const = 0;
  // The reflection types it is meant for; a new list per call.
  virtual std::vector<types::ReflectionType> supported_types() const = 0;
  // Runs, among `analyzers` and in their order, those whose types hold the context's type. The
  // caller keeps both arguments alive until the task ends; an analyzer's failure propagates.
  virtual async::Task<ReflectionStrategyResult> execute(const types::ReflectionContext& context,
                                                        const Analyzers& analyzers) = 0;
};

}  // namespace korvel::runtime::reflection::interfaces
