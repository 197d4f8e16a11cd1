#include "korvel/runtime/model/cost/default.hpp"

#include <algorithm>

namespace korvel::runtime::model::cost {

namespace {

PricingTable make_default_pricing() {
  struct Rate {
    const char* model;
    double prompt_rate;
    double completion_rate;
  };
  static constexpr Rate rates[] = {
      {"gpt-4", 0.03, 0.06},
      {"gpt-4-turbo", 0.01, 0.03},
      {"gpt-3.5-turbo", 0.0005, 0.0015},
      {"claude-3-opus", 0.015, 0.075},
      {"claude-3-sonnet", 0.003, 0.015},
      {"claude-3-haiku", 0.00025, 0.00125},
  };
  PricingTable table;
  for (const Rate& rate : rates) {
    table.insert_or_assign(rate.model,
                           contracts::ModelPricing{.model = rate.model,
                                                   .prompt_rate = rate.prompt_rate,
                                                   .completion_rate = rate.completion_rate});
  }
  return table;
}

}  // namespace

const PricingTable DEFAULT_PRICING = make_default_pricing();

DefaultCostCalculator::DefaultCostCalculator(const PricingTable& custom_pricing)
    : pricing_(DEFAULT_PRICING) {
  for (const auto& [model, pricing] : custom_pricing) pricing_.insert_or_assign(model, pricing);
  for (const auto& [model, pricing] : pricing_)
    longest_name_ = std::max(longest_name_, model.size());
}

const contracts::ModelPricing* DefaultCostCalculator::get_pricing(std::string_view model) const {
  if (const auto* exact = pricing_.get(model)) return exact;
  // The qualifying names are exactly the prefixes of `model` that end right before a separator,
  // so the longest one is found by trying those cut points from the right, whatever the table's
  // size. No name is longer than the longest priced one, which bounds the cut points tried
  // however many separators the model's name holds.
  for (std::size_t cut = std::min(model.size(), longest_name_ + 1); cut-- > 0;) {
    if (VERSION_SEPARATORS.find(model[cut]) == std::string_view::npos) continue;
    if (const auto* prefix = pricing_.get(model.substr(0, cut))) return prefix;
  }
  return nullptr;
}

CostEstimate DefaultCostCalculator::estimate_cost(std::string_view model, std::int64_t input_tokens,
                                                  std::int64_t output_tokens) const {
  const contracts::ModelPricing* pricing = get_pricing(model);
  if (pricing == nullptr) return CostEstimate{.available = false};
  // Divide first, then multiply: the order fixes the last bit of the result.
  double input_cost = static_cast<double>(input_tokens) / 1000.0 * pricing->prompt_rate;
  double output_cost = static_cast<double>(output_tokens) / 1000.0 * pricing->completion_rate;
  return CostEstimate{.estimated_cost = input_cost + output_cost,
                      .input_cost = input_cost,
                      .output_cost = output_cost,
                      .available = true};
}

double DefaultCostCalculator::calculate_actual_cost(std::string_view model,
                                                    const contracts::TokenUsage& usage) const {
  return estimate_cost(model, usage.prompt_tokens, usage.completion_tokens).estimated_cost;
}

}  // namespace korvel::runtime::model::cost
