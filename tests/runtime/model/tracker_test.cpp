#include "korvel/runtime/model/cost/tracker.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/logging/capture.hpp"
#include "korvel/runtime/model/cost/default.hpp"
#include "korvel/runtime/model/metadata/registry.hpp"
#include "korvel/runtime/model/tokens/tracker.hpp"

namespace korvel::runtime::model::cost {
namespace {

using contracts::TokenUsage;

const TokenUsage kThousandEachWay{.prompt_tokens = 1000, .completion_tokens = 1000};

double calculate(CostTracker& tracker, const std::string& model, const std::string& provider) {
  return async::run(tracker.calculate_cost(model, provider, kThousandEachWay));
}

std::shared_ptr<CalculatorMap> filed_under(const std::string& provider) {
  return std::make_shared<CalculatorMap>(
      CalculatorMap{{provider, std::make_shared<DefaultCostCalculator>()}});
}

TEST(CostTracker, CountsAndWarnsAboutCallsNobodyCanPrice) {
  logging::LogCapture capture;
  CostTracker tracker;
  for (int call = 1; call <= 3; ++call) EXPECT_EQ(calculate(tracker, "gpt-4", "openai"), 0.0);
  EXPECT_EQ(tracker.unpriced_calls(), 3);
  EXPECT_TRUE(tracker.records().empty());
  EXPECT_EQ(tracker.total_cost(), 0.0);

  std::vector<logging::LogRecord> warnings = capture.records();
  ASSERT_EQ(warnings.size(), 3u);
  EXPECT_EQ(warnings[2].logger_name, "korvel.runtime.model.cost.tracker");
  EXPECT_EQ(warnings[2].level, logging::Level::WARNING);
  EXPECT_EQ(warnings[2].message,
            "no cost calculator registered for provider 'openai'; the cost of model 'gpt-4' is "
            "UNKNOWN, not zero (unpriced calls so far: 3)");

  // An estimate neither counts nor warns.
  CostEstimate estimate = async::run(tracker.estimate_cost("gpt-4", "openai", 10, 10));
  EXPECT_EQ(estimate, (CostEstimate{.available = false}));
  EXPECT_EQ(tracker.unpriced_calls(), 3);
  EXPECT_EQ(capture.records().size(), 3u);
}

TEST(CostTracker, BooksPricedCallsUnderTheExactProviderName) {
  CostTracker tracker(filed_under("openai"));
  EXPECT_EQ(calculate(tracker, "gpt-4", "openai"), 0.09);
  EXPECT_EQ(calculate(tracker, "gpt-4o", "openai"), 0.0);  // no price, but priced: booked
  EXPECT_EQ(calculate(tracker, "gpt-4", "anthropic"), 0.0);
  EXPECT_EQ(calculate(tracker, "gpt-4", "OpenAI"), 0.0);
  EXPECT_EQ(tracker.records(),
            (std::vector<CostRecord>{{"gpt-4", "openai", 0.09}, {"gpt-4o", "openai", 0.0}}));
  EXPECT_EQ(tracker.total_cost(), 0.09);
  EXPECT_EQ(tracker.unpriced_calls(), 2);
  EXPECT_EQ(async::run(tracker.estimate_cost("gpt-4", "openai", 1500, 500)).estimated_cost, 0.075);

  CostTracker by_default;
  by_default.register_calculator(std::make_shared<DefaultCostCalculator>());
  EXPECT_EQ(calculate(by_default, "gpt-4", "default"), 0.09);
  EXPECT_EQ(calculate(by_default, "gpt-4", "openai"), 0.0);
  EXPECT_EQ(by_default.unpriced_calls(), 1);
}

TEST(CostTracker, RecordsAreCopiesAndResetKeepsTheCalculators) {
  CostTracker tracker(filed_under("p"));
  calculate(tracker, "gpt-4", "p");
  std::vector<CostRecord> before = tracker.records();
  before.clear();
  tracker.record("manual", "p", -0.5);
  EXPECT_EQ(tracker.records().size(), 2u);
  EXPECT_EQ(tracker.total_cost(), 0.09 - 0.5);
  EXPECT_EQ(tracker.unpriced_calls(), 0);

  std::vector<CostRecord> kept = tracker.records();
  tracker.reset();
  EXPECT_EQ(kept.size(), 2u);
  EXPECT_TRUE(tracker.records().empty());
  EXPECT_EQ(tracker.total_cost(), 0.0);
  EXPECT_EQ(calculate(tracker, "gpt-4", "p"), 0.09);
}

TEST(CostTracker, SharesAGivenMapOnlyWhenItHoldsCalculators) {
  auto shared = filed_under("a");
  CostTracker sharing(shared);
  (*shared)["b"] = std::make_shared<DefaultCostCalculator>();
  EXPECT_EQ(calculate(sharing, "gpt-4", "b"), 0.09);

  auto empty = std::make_shared<CalculatorMap>();
  CostTracker own(empty);
  (*empty)["b"] = std::make_shared<DefaultCostCalculator>();
  EXPECT_EQ(calculate(own, "gpt-4", "b"), 0.0);
  EXPECT_EQ(own.unpriced_calls(), 1);
}

TEST(CostTracker, ACalculatorErrorBooksNothing) {
  struct Failing : DefaultCostCalculator {
    double calculate_actual_cost(std::string_view, const TokenUsage&) const override {
      throw ValueError("no rates today");
    }
  };
  CostTracker tracker;
  tracker.register_calculator(std::make_shared<Failing>());
  EXPECT_THROW(calculate(tracker, "gpt-4", "default"), ValueError);
  EXPECT_TRUE(tracker.records().empty());
  EXPECT_EQ(tracker.unpriced_calls(), 0);
}

TEST(ModelRuntimeRegistration, RefusesNullParts) {
  CostTracker costs;
  tokens::TokenUsageTracker counts;
  metadata::ModelMetadataRegistry catalogue;
  const std::vector<std::pair<std::string, std::function<void()>>> registrations = {
      {"calculator", [&] { costs.register_calculator(nullptr); }},
      {"counter", [&] { counts.register_counter(nullptr); }},
      {"model", [&] { catalogue.register_(nullptr); }},
  };
  for (const auto& [name, registration] : registrations) {
    SCOPED_TRACE(name);
    EXPECT_THROW(registration(), TypeError);
  }
  EXPECT_EQ(calculate(costs, "gpt-4", "default"), 0.0);  // nothing was filed
  EXPECT_EQ(costs.unpriced_calls(), 1);
  EXPECT_TRUE(catalogue.list_providers().empty());
}

}  // namespace
}  // namespace korvel::runtime::model::cost
