// The built-in cost calculator: a table of per-1,000-token rates by model name.
//
// `DEFAULT_PRICING` holds the rates of a few well-known models; a caller adds or overrides rates
// with `custom_pricing`. A model is priced by its own entry, or else by the longest entry that is
// a prefix of it followed by a version separator ("-", ":", "@" or "/"), so "gpt-4-32k" and
// "gpt-4:latest" are priced as "gpt-4" while "gpt-4o" is not. Matching is exact and
// case-sensitive. A model without a price is reported, never guessed.
//
//   PricingTable custom;
//   custom.insert_or_assign("my-model", ModelPricing{.model = "my-model", .prompt_rate = 0.001});
//   DefaultCostCalculator calculator(custom);
//   calculator.estimate_cost("gpt-4-32k", 1500, 500).estimated_cost;   // 0.075
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "korvel/host/internal/keyed_hash.hpp"
#include "korvel/host/ordered_map.hpp"
#include "korvel/runtime/model/contracts/cost.hpp"
#include "korvel/runtime/model/cost/calculator.hpp"

namespace korvel::runtime::model::cost {

// Prices by model name, in insertion order.
using PricingTable = host::OrderedMap<std::string, contracts::ModelPricing,
                                      host::internal::KeyedTextHash, std::equal_to<>>;

// The built-in rates per 1,000 tokens (USD): gpt-4, gpt-4-turbo, gpt-3.5-turbo, claude-3-opus,
// claude-3-sonnet and claude-3-haiku, in that order. Never changed after start-up.
extern const PricingTable DEFAULT_PRICING;

// Prices calls by `DEFAULT_PRICING` plus the caller's `custom_pricing` (an entry of the same name
// replaces the default one in place; new names follow). Every price is applied per 1,000 tokens,
// whatever its `pricing_model`. Immutable after construction; the caller's table is copied.
class DefaultCostCalculator : public CostCalculator {
 public:
  explicit DefaultCostCalculator(const PricingTable& custom_pricing = {});

  // Always "default".
  std::string_view provider_name() const override { return "default"; }

  // `input_tokens / 1000 * prompt_rate` plus `output_tokens / 1000 * completion_rate`, in
  // double precision and unrounded; `available` false with amounts 0.0 when `model` has no price.
  CostEstimate estimate_cost(std::string_view model, std::int64_t input_tokens,
                             std::int64_t output_tokens) const override;
  // `estimate_cost(model, prompt_tokens, completion_tokens).estimated_cost`, through the virtual
  // operation; `total_tokens` and the details play no part. 0.0 for a model without a price.
  double calculate_actual_cost(std::string_view model,
                               const contracts::TokenUsage& usage) const override;

 protected:
  // The characters that may follow a priced name inside a longer model identifier.
  static constexpr std::string_view VERSION_SEPARATORS = "-:@/";

  // The price of `model`: its own entry, else the longest entry that is a prefix of `model`
  // followed by a version separator; nullptr when none.
  const contracts::ModelPricing* get_pricing(std::string_view model) const;

 private:
  PricingTable pricing_;
  std::size_t longest_name_ = 0;
};

}  // namespace korvel::runtime::model::cost
