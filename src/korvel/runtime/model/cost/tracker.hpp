// The money account of model calls.
//
// A `CostTracker` prices each finished call with the calculator filed under the call's provider
// name, keeps one record per priced call and a running total, and counts the calls whose provider
// has no calculator, so that such a call shows up as a missing cost rather than as a cost of zero
// (each one is also logged as a warning). It also answers estimates before a call.
//
//   CostTracker tracker;
//   tracker.register_calculator(std::make_shared<DefaultCostCalculator>());  // under "default"
//   double cost = co_await tracker.calculate_cost("gpt-4", "default", response.usage);
//   tracker.total_cost();      // sum of the recorded costs
//   tracker.unpriced_calls();  // calls nobody could price
#pragma once

#include <boost/describe/class.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/runtime/model/contracts/usage.hpp"
#include "korvel/runtime/model/cost/calculator.hpp"
#include "korvel/runtime/model/internal/provider_map.hpp"

namespace korvel::runtime::model::cost {

// One priced call.
struct CostRecord {
  std::string model{};
  std::string provider{};
  double cost = 0.0;

  bool operator==(const CostRecord&) const = default;
};
BOOST_DESCRIBE_STRUCT(CostRecord, (), (model, provider, cost))

// Calculators by provider name (exact, case-sensitive).
using CalculatorMap = internal::ProviderMap<CostCalculator>::Map;

// Keeps the cost account of model calls. Lives on the event loop's thread; not thread-safe.
class CostTracker {
 public:
  // A non-empty `calculators` map is shared, not copied: calculators its owner files later are
  // used by later calls. Without one (or with an empty one) the tracker starts its own empty map.
  explicit CostTracker(std::shared_ptr<CalculatorMap> calculators = nullptr);

  // Files `calculator` under its `provider_name()`, replacing one of that name. Raises TypeError
  // for a null calculator.
  void register_calculator(std::shared_ptr<CostCalculator> calculator);

  // The estimate of the calculator filed under `provider`, unchanged; without one, 0.0 with
  // `available` false. Records nothing, counts nothing. Never suspends.
  async::Task<CostEstimate> estimate_cost(std::string model, std::string provider,
                                          std::int64_t input_tokens, std::int64_t output_tokens);

  // Prices a finished call with the calculator filed under `provider` and records it (also a
  // cost of 0.0 for a model the calculator has no price for). Without a calculator: counts the
  // call as unpriced, logs a warning and returns 0.0, recording nothing. A calculator's error
  // propagates and nothing is booked. Never suspends.
  async::Task<double> calculate_cost(std::string model, std::string provider,
                                     contracts::TokenUsage usage);

  // Books `cost` (any value, negative included) for `model` and `provider`.
  void record(std::string model, std::string provider, double cost);

  // Sum of the recorded costs, in recording order.
  double total_cost() const noexcept { return total_cost_; }
  // Number of `calculate_cost` calls whose provider had no calculator.
  std::int64_t unpriced_calls() const noexcept { return unpriced_calls_; }
  // A copy of the records in recording order.
  std::vector<CostRecord> records() const { return records_; }

  // Forgets every record, the total and the unpriced count; keeps the calculators.
  void reset();

 private:
  internal::ProviderMap<CostCalculator> calculators_;
  std::vector<CostRecord> records_;
  double total_cost_ = 0.0;
  std::int64_t unpriced_calls_ = 0;
};

}  // namespace korvel::runtime::model::cost
