#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/runtime/model/contracts/errors.hpp"
#include "korvel/runtime/model/selection/default.hpp"
#include "korvel/runtime/model/selection/strategies.hpp"

namespace korvel::runtime::model::selection {
namespace {

using contracts::ChatMessage;
using contracts::MessageRole;
using contracts::ModelCapability;
using contracts::ModelInfo;
using contracts::ModelPricing;
using contracts::ModelRequest;

ModelPtr model(std::string name, ModelInfo info = {}) {
  info.name = std::move(name);
  if (info.capabilities.empty()) info.capabilities = {ModelCapability::CHAT};
  return std::make_shared<ModelInfo>(std::move(info));
}

SelectedModel select(const std::vector<ModelPtr>& candidates, const ModelRequest& request = {}) {
  DefaultModelSelector selector;
  return async::run(selector.select(ModelCapability::CHAT, candidates, request));
}

ModelRequest saying(std::vector<std::string> contents) {
  std::vector<ChatMessage> messages;
  for (auto& content : contents)
    messages.push_back({.role = MessageRole::USER, .content = content});
  return {.request_id = "r", .messages = std::move(messages)};
}

TEST(DefaultModelSelector, DropsWhatCannotServeTheRequest) {
  // Messages of 6, 7 and 3 characters estimate 1 + 1 + 0 tokens.
  ModelRequest two_tokens = saying({"123456", "1234567", "123"});
  ModelRequest with_limit{.request_id = "r", .max_tokens = 100};
  ModelRequest null_content{.request_id = "r",
                            .messages = std::vector<ChatMessage>{{.role = MessageRole::USER}}};
  struct Case {
    std::string name;
    ModelInfo info;
    ModelRequest request;
    bool passes;
  };
  const std::vector<Case> cases = {
      {"plain", {}, {}, true},
      {"deprecated", {.deprecated = true}, {}, false},
      {"without the capability", {.capabilities = {ModelCapability::EMBEDDING}}, {}, false},
      {"window equal to the estimate", {.context_window = 2}, two_tokens, true},
      {"window below the estimate", {.context_window = 1}, two_tokens, false},
      {"null content counts nothing", {.context_window = 0}, null_content, true},
      {"no messages skip the window", {.context_window = 0}, {}, true},
      {"output limit equal", {.max_output_tokens = 100}, with_limit, true},
      {"output limit below", {.max_output_tokens = 99}, with_limit, false},
      {"zero max_tokens skips the limit",
       {.max_output_tokens = 0},
       ModelRequest{.request_id = "r", .max_tokens = 0},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<ModelPtr> candidates = {model("m", c.info)};
    if (c.passes) {
      EXPECT_EQ(select(candidates, c.request).model, candidates[0]);
    } else {
      EXPECT_THROW(select(candidates, c.request), contracts::NoModelAvailableError);
    }
  }
}

TEST(DefaultModelSelector, NoCandidateLeftNamesTheCapabilityAndTheCount) {
  for (std::size_t count : {0u, 3u}) {
    std::vector<ModelPtr> candidates(count, model("old", {.deprecated = true}));
    try {
      select(candidates);
      FAIL() << "expected NoModelAvailableError";
    } catch (const contracts::NoModelAvailableError& error) {
      EXPECT_STREQ(error.what(), "No model available for capability 'chat'");
      EXPECT_EQ(error.details(), (Value{{"capability", "chat"}, {"candidates_count", count}}));
    }
  }
}

TEST(DefaultModelSelector, ScoresPriceLatencyBudgetAndLatencyTarget) {
  const ModelPricing free{.model = "x"};
  const ModelPricing pricey{.model = "x", .prompt_rate = 0.03, .completion_rate = 0.06};
  struct Case {
    std::string name;
    ModelInfo info;
    ModelRequest request;
    double score;
  };
  const std::vector<Case> cases = {
      {"unpriced, unmeasured", {}, {}, 100.0},
      {"priced at zero", {.pricing = free}, {}, 130.0},
      {"rate 0.03 and 800 ms", {.pricing = pricey, .avg_latency_ms = 800.0}, {}, 141.7},
      {"slow earns nothing", {.avg_latency_ms = 2500.0}, {}, 100.0},
      {"zero latency earns nothing", {.avg_latency_ms = 0.0}, {}, 100.0},
      {"over budget", {.pricing = pricey}, {.request_id = "r", .cost_budget = 0.02}, 129.7 - 50.0},
      {"cost equal to the budget",
       {.pricing = pricey},
       {.request_id = "r", .cost_budget = 0.03},
       129.7},
      {"zero budget", {.pricing = pricey}, {.request_id = "r", .cost_budget = 0.0}, 129.7},
      {"unpriced is never over budget", {}, {.request_id = "r", .cost_budget = 1e-9}, 100.0},
      {"above the latency target",
       {.avg_latency_ms = 600.0},
       {.request_id = "r", .latency_target_ms = 500.0},
       100.0 + 14.0 - 30.0},
      {"at the latency target",
       {.avg_latency_ms = 500.0},
       {.request_id = "r", .latency_target_ms = 500.0},
       115.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(select({model("m", c.info)}, c.request).score, c.score);
  }
}

TEST(DefaultModelSelector, PreferenceFirstThenHighestScoreEarlierOnTies) {
  const ModelPricing free{.model = "x"};
  const std::vector<ModelPtr> candidates = {model("a"),
                                            model("b", {.display_name = "Bee"}),
                                            model("c", {.pricing = free}),
                                            model("d", {.pricing = free}),
                                            model("bee"),
                                            model("gone", {.deprecated = true})};

  SelectedModel ranked = select(candidates);
  EXPECT_EQ(ranked.model, candidates[2]);  // ties with "d", which comes later
  EXPECT_EQ(ranked.score, 130.0);
  EXPECT_EQ(ranked.strategy, "default");

  ModelRequest bee{.request_id = "r", .user_preference = "Bee"};
  SelectedModel preferred = select(candidates, bee);
  EXPECT_EQ(preferred.model, candidates[1]);
  EXPECT_EQ(preferred.score, 100.0);

  for (std::string preference : {"gone", "nobody", ""}) {
    SCOPED_TRACE(preference);
    ModelRequest request{.request_id = "r", .user_preference = preference};
    EXPECT_EQ(select(candidates, request).model, candidates[2]);
  }
}

TEST(ModelSelectionStrategy, ShortWordsForTheOptimisedStrategies) {
  std::vector<std::string> texts;
  for (ModelSelectionStrategy strategy : host::members<ModelSelectionStrategy>()) {
    texts.push_back(host::to_string(strategy));
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"default", "cost", "latency", "quality", "round_robin",
                                             "random", "priority"}));
  EXPECT_EQ(host::parse<ModelSelectionStrategy>("cost"), ModelSelectionStrategy::COST_OPTIMIZED);
  EXPECT_THROW(host::parse<ModelSelectionStrategy>("cost_optimized"), ValueError);
}

}  // namespace
}  // namespace korvel::runtime::model::selection
