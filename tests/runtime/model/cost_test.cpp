#include "korvel/runtime/model/cost/default.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvel::runtime::model::cost {
namespace {

using contracts::ModelPricing;
using contracts::PricingModel;
using contracts::TokenUsage;

// The price a calculator applies to `model`, read back as the cost of 1,000 tokens each way.
double thousand_each_way(const DefaultCostCalculator& calculator, const std::string& model) {
  return calculator.estimate_cost(model, 1000, 1000).estimated_cost;
}

double rates_of(const PricingTable& table, const std::string& key) {
  const ModelPricing& pricing = table.at(key);
  return pricing.prompt_rate + pricing.completion_rate;
}

TEST(DefaultCostCalculator, PricesExactNamesByTheirRates) {
  DefaultCostCalculator calculator;
  CostEstimate estimate = calculator.estimate_cost("gpt-4", 1500, 500);
  EXPECT_EQ(estimate.input_cost, 0.045);
  EXPECT_EQ(estimate.output_cost, 0.03);
  EXPECT_EQ(estimate.estimated_cost, 0.075);
  EXPECT_TRUE(estimate.available);
  // Dividing before multiplying gives the double nearest to 0.00021.
  EXPECT_EQ(calculator.estimate_cost("gpt-4", 7, 0).input_cost, 0.00021);
  EXPECT_EQ(calculator.estimate_cost("gpt-4", 0, 0), (CostEstimate{.available = true}));
  EXPECT_EQ(calculator.provider_name(), "default");
}

TEST(DefaultCostCalculator, PricesVersionedNamesByTheLongestNameBeforeASeparator) {
  DefaultCostCalculator calculator;
  struct Case {
    std::string model;
    std::string priced_as;
  } cases[] = {
      {"gpt-4-32k", "gpt-4"},
      {"gpt-4-turbo-preview", "gpt-4-turbo"},
      {"gpt-4:latest", "gpt-4"},
      {"gpt-4/eu", "gpt-4"},
      {"claude-3-haiku@beta", "claude-3-haiku"},
      {"gpt-3.5-turbo-16k", "gpt-3.5-turbo"},
      {"gpt-4" + std::string(100000, '-'), "gpt-4"},
      {"claude-3-sonnet:" + std::string(100000, ':'), "claude-3-sonnet"},  // the longest name
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    EXPECT_EQ(thousand_each_way(calculator, c.model), rates_of(DEFAULT_PRICING, c.priced_as));
  }
}

TEST(DefaultCostCalculator, ReportsModelsWithoutAPriceAsUnavailable) {
  DefaultCostCalculator calculator;
  for (const std::string& model :
       std::vector<std::string>{"gpt-4o", "GPT-4", "openai/gpt-4", "claude-3-5-sonnet-latest", "",
                                "-gpt-4", std::string(100000, '-')}) {
    SCOPED_TRACE(model);
    EXPECT_EQ(calculator.estimate_cost(model, 1000, 1000), (CostEstimate{.available = false}));
    EXPECT_EQ(calculator.calculate_actual_cost(model, TokenUsage{.prompt_tokens = 1000}), 0.0);
  }
}

TEST(DefaultCostCalculator, CustomPricingOverridesAndExtendsTheDefaults) {
  PricingTable custom;
  custom.insert_or_assign("gpt-4", ModelPricing{.model = "gpt-4", .prompt_rate = 1.0});
  custom.insert_or_assign("gpt", ModelPricing{.model = "gpt", .completion_rate = 2.0});
  DefaultCostCalculator calculator(custom);
  custom.insert_or_assign("gpt-4", ModelPricing{.model = "gpt-4", .prompt_rate = 9.0});

  struct Case {
    std::string model;
    double cost;
  } cases[] = {
      {"gpt-4", 1.0},      // custom rate, later changes to the caller's table unseen
      {"gpt-4-32k", 1.0},  // still by "gpt-4", now at the custom rate
      {"gpt-4o", 2.0},     // only the short custom name qualifies
      {"claude-3-opus", rates_of(DEFAULT_PRICING, "claude-3-opus")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    EXPECT_EQ(thousand_each_way(calculator, c.model), c.cost);
  }
  EXPECT_EQ(DEFAULT_PRICING.at("gpt-4").prompt_rate, 0.03);
}

TEST(DefaultCostCalculator, AppliesEveryPricePerThousandTokens) {
  PricingTable custom;
  custom.insert_or_assign(
      "flat", ModelPricing{
                  .model = "flat", .pricing_model = PricingModel::PER_REQUEST, .prompt_rate = 0.5});
  DefaultCostCalculator calculator(custom);
  EXPECT_EQ(calculator.estimate_cost("flat", 2000, 0).estimated_cost, 1.0);
}

TEST(DefaultCostCalculator, ActualCostUsesPromptAndCompletionTokensOnly) {
  DefaultCostCalculator calculator;
  TokenUsage usage{.prompt_tokens = 1000, .completion_tokens = 1000, .total_tokens = 5};
  usage.prompt_tokens_details = contracts::TokenDetails{.cached_tokens = 1000};
  EXPECT_EQ(calculator.calculate_actual_cost("gpt-4", usage), 0.09);
}

TEST(DefaultCostCalculator, ActualCostFollowsAnOverriddenEstimate) {
  struct Doubling : DefaultCostCalculator {
    CostEstimate estimate_cost(std::string_view model, std::int64_t in,
                               std::int64_t out) const override {
      CostEstimate estimate = DefaultCostCalculator::estimate_cost(model, in, out);
      estimate.estimated_cost *= 2;
      return estimate;
    }
  };
  EXPECT_EQ(Doubling().calculate_actual_cost("gpt-4", TokenUsage{.prompt_tokens = 1000}), 0.06);
}

}  // namespace
}  // namespace korvel::runtime::model::cost
