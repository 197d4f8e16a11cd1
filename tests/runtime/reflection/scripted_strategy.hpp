// A reflection strategy whose run the test scripts: it may sleep on the loop, move the manual
// monotonic clock, fail (also with the CancelledError of a worker it stopped itself), or run only
// the first analyzer it is handed; it records what it saw.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "korvel/async/sleep.hpp"
#include "korvel/host/enum.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/runtime/reflection/interfaces/strategy.hpp"
#include "support/manual_clock.hpp"
#include "support/own_cancellation.hpp"

namespace korvel::runtime::reflection::test_strategies {

struct StrategyScript {
  std::string name = "scripted";
  double sleep_ms = 0.0;                                // loop time, before anything else
  test_support::ManualMonotonicClock* clock = nullptr;  // moved by `advance_ms` when given
  double advance_ms = 0.0;
  std::optional<std::string> fails_with{};  // RuntimeError with this message
  bool stops_own_worker = false;            // raises its own worker's CancelledError
  bool runs_first_analyzer = false;         // else answers `results`
  std::vector<types::AnalysisResult> results{};
};

class ScriptedStrategy : public interfaces::ReflectionStrategyInterface {
 public:
  explicit ScriptedStrategy(StrategyScript script = {}) : script_(std::move(script)) {}

  std::string name() const override { return script_.name; }
  std::vector<types::ReflectionType> supported_types() const override {
    const auto every = host::members<types::ReflectionType>();
    return {every.begin(), every.end()};
  }
  async::Task<interfaces::ReflectionStrategyResult> execute(
      const types::ReflectionContext& context, const interfaces::Analyzers& analyzers) override {
    ++runs;
    seen_contexts.push_back(context);
    seen_analyzers = analyzers.size();
    if (script_.sleep_ms > 0.0) co_await async::sleep(script_.sleep_ms);
    if (script_.clock) script_.clock->advance_ms(script_.advance_ms);
    if (script_.fails_with) throw host::RuntimeError(*script_.fails_with);
    if (script_.stops_own_worker) co_await test_support::stop_own_worker();
    std::vector<types::AnalysisResult> results = script_.results;
    if (script_.runs_first_analyzer)
      results.push_back(co_await analyzers.front()->analyze(context));
    co_return interfaces::ReflectionStrategyResult(std::move(results), script_.name,
                                                   Value{{"dropped", true}});
  }

  int runs = 0;
  std::vector<types::ReflectionContext> seen_contexts;
  std::size_t seen_analyzers = 0;

 private:
  StrategyScript script_;
};

inline std::shared_ptr<ScriptedStrategy> scripted(StrategyScript script = {}) {
  return std::make_shared<ScriptedStrategy>(std::move(script));
}

}  // namespace korvel::runtime::reflection::test_strategies
