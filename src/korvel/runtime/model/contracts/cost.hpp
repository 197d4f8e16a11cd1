// The money side of a model call: how a model is billed, its price, and the cost of one call.
//
// These are descriptions only: nothing here computes with them. Rates are per 1,000 tokens in
// `currency`; the cost calculators apply them.
//
//   ModelPricing price{.model = "gpt-4", .prompt_rate = 0.03, .completion_rate = 0.06};
//   CostInfo cost{.prompt_cost = 0.045, .completion_cost = 0.03, .total_cost = 0.075};
#pragma once

#include <boost/describe/class.hpp>
#include <boost/describe/enum.hpp>

#include <string>

#include "korvel/host/enum.hpp"
#include "korvel/host/record.hpp"
#include "korvel/host/value.hpp"

namespace korvel::runtime::model::contracts {

// How a model is billed.
enum class PricingModel { PER_TOKEN, PER_REQUEST, PER_IMAGE, PER_SECOND, FIXED };
BOOST_DESCRIBE_ENUM(PricingModel, PER_TOKEN, PER_REQUEST, PER_IMAGE, PER_SECOND, FIXED)

// The cost of one call. Each amount is what its producer states; `total_cost` is never derived
// from the other two.
struct CostInfo {
  std::string currency = "USD";
  double prompt_cost = 0.0;
  double completion_cost = 0.0;
  double total_cost = 0.0;

  bool operator==(const CostInfo&) const = default;
};
BOOST_DESCRIBE_STRUCT(CostInfo, (), (currency, prompt_cost, completion_cost, total_cost))

// The price of one model: `prompt_rate` and `completion_rate` per 1,000 input and output tokens.
// `model` is required by meaning (an empty name prices nothing a caller can ask for).
struct ModelPricing {
  std::string model{};
  PricingModel pricing_model = PricingModel::PER_TOKEN;
  double prompt_rate = 0.0;
  double completion_rate = 0.0;
  std::string currency = "USD";
  host::Value metadata = host::Value::object();
};
BOOST_DESCRIBE_STRUCT(ModelPricing, (),
                      (model, pricing_model, prompt_rate, completion_rate, currency, metadata))
KORVEL_RECORD_EQUALITY(ModelPricing)

}  // namespace korvel::runtime::model::contracts
