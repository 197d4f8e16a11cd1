// Pricing model calls for one provider.
//
// A `CostCalculator` prices calls of its provider's models: an estimate before the call from token
// counts, and the actual cost after it from the reported usage. The cost tracker keeps one
// calculator per provider name and calls it for every finished call.
//
//   class MyCalculator : public CostCalculator {
//    public:
//     CostEstimate estimate_cost(std::string_view model, std::int64_t in, std::int64_t out)
//         const override;
//     double calculate_actual_cost(std::string_view model, const TokenUsage& usage)
//         const override;
//     std::string_view provider_name() const override { return "mine"; }
//   };
#pragma once

#include <boost/describe/class.hpp>

#include <cstdint>
#include <string_view>

#include "korvel/runtime/model/contracts/usage.hpp"

namespace korvel::runtime::model::cost {

// A priced (or unpriceable) call. With `available` false no price was found: the amounts are 0.0
// and are no real price.
struct CostEstimate {
  double estimated_cost = 0.0;
  double input_cost = 0.0;
  double output_cost = 0.0;
  bool available = true;

  bool operator==(const CostEstimate&) const = default;
};
BOOST_DESCRIBE_STRUCT(CostEstimate, (), (estimated_cost, input_cost, output_cost, available))

// Prices the calls of one provider's models.
class CostCalculator {
 public:
  virtual ~CostCalculator() = default;

  // The price of a call of `model` with the given token counts.
  virtual CostEstimate estimate_cost(std::string_view model, std::int64_t input_tokens,
                                     std::int64_t output_tokens) const = 0;
  // The cost of a finished call of `model` that used `usage`.
  virtual double calculate_actual_cost(std::string_view model,
                                       const contracts::TokenUsage& usage) const = 0;
  // The provider whose calls this calculator prices; the tracker files it under this name.
  virtual std::string_view provider_name() const = 0;
};

}  // namespace korvel::runtime::model::cost
