#include "korvel/runtime/model/cost/tracker.hpp"

#include "korvel/host/errors.hpp"
#include "korvel/host/text.hpp"
#include "korvel/logging/named_logger.hpp"

namespace korvel::runtime::model::cost {

CostTracker::CostTracker(std::shared_ptr<CalculatorMap> calculators)
    : calculators_(std::move(calculators)) {}

void CostTracker::register_calculator(std::shared_ptr<CostCalculator> calculator) {
  if (!calculator) throw TypeError("calculator must not be null");
  calculators_.file(std::move(calculator));
}

async::Task<CostEstimate> CostTracker::estimate_cost(std::string model, std::string provider,
                                                     std::int64_t input_tokens,
                                                     std::int64_t output_tokens) {
  const CostCalculator* calculator = calculators_.find(provider);
  if (calculator == nullptr) co_return CostEstimate{.available = false};
  co_return calculator->estimate_cost(model, input_tokens, output_tokens);
}

async::Task<double> CostTracker::calculate_cost(std::string model, std::string provider,
                                                contracts::TokenUsage usage) {
  const CostCalculator* calculator = calculators_.find(provider);
  if (calculator == nullptr) {
    ++unpriced_calls_;
    logging::get_named_logger("korvel.runtime.model.cost.tracker")
        ->warning(host::percent_format(
            "no cost calculator registered for provider %r; the cost of model %r is UNKNOWN, "
            "not zero (unpriced calls so far: %d)",
            {provider, model, unpriced_calls_}));
    co_return 0.0;
  }
  double cost = calculator->calculate_actual_cost(model, usage);
  record(std::move(model), std::move(provider), cost);
  co_return cost;
}

void CostTracker::record(std::string model, std::string provider, double cost) {
  records_.push_back(CostRecord{std::move(model), std::move(provider), cost});
  total_cost_ += cost;
}

void CostTracker::reset() {
  records_.clear();
  total_cost_ = 0.0;
  unpriced_calls_ = 0;
}

}  // namespace korvel::runtime::model::cost
