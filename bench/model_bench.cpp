// Pricing lookups and token estimates of the model contracts.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "korvel/runtime/model/cost/default.hpp"
#include "korvel/runtime/model/tokens/default.hpp"

namespace {

using korvel::runtime::model::contracts::ChatMessage;
using korvel::runtime::model::contracts::ContentPart;
using korvel::runtime::model::contracts::MessageRole;
using korvel::runtime::model::contracts::ModelPricing;
using korvel::runtime::model::contracts::TokenUsage;
using korvel::runtime::model::cost::DefaultCostCalculator;
using korvel::runtime::model::cost::PricingTable;
using korvel::runtime::model::tokens::DefaultTokenCounter;

// The default table plus 1,000 custom models; calls mix exact names, versioned names priced by
// a prefix, and names without a price.
void BM_CostCalculate(benchmark::State& state) {
  PricingTable custom;
  for (int i = 0; i < 1000; ++i) {
    std::string name = fmt::format("vendor-{}/model-{:04}", i % 7, i);
    custom.insert_or_assign(name, ModelPricing{.model = name,
                                               .prompt_rate = 0.001 * (i % 13),
                                               .completion_rate = 0.002 * (i % 11)});
  }
  DefaultCostCalculator calculator(custom);
  const std::vector<std::string> models = {
      "gpt-4",
      "gpt-4-turbo-preview-2024-04-09",
      "claude-3-haiku@20240307",
      "vendor-3/model-0500",
      "vendor-3/model-0500-instruct:latest",
      "gpt-4o-mini",
      "unknown-model-without-a-price",
      "gpt-3.5-turbo-16k-0613",
  };
  TokenUsage usage{.prompt_tokens = 1234, .completion_tokens = 567};
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(calculator.calculate_actual_cost(models[i++ % models.size()], usage));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CostCalculate);

// Names made of separators only, 1,000 and 100,000 long: one hash of the whole name, then no
// more cut points than the longest priced name is long, so the time grows linearly.
void BM_CostSeparatorName(benchmark::State& state) {
  DefaultCostCalculator calculator;
  const std::string model(static_cast<std::size_t>(state.range(0)), '-');
  TokenUsage usage{.prompt_tokens = 1234, .completion_tokens = 567};
  for (auto _ : state) {
    benchmark::DoNotOptimize(calculator.calculate_actual_cost(model, usage));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CostSeparatorName)->Arg(1000)->Arg(100000);

// A 100-message conversation: text turns of a few hundred characters (some non-ASCII) and
// multi-part turns.
void BM_TokenEstimate(benchmark::State& state) {
  std::vector<ChatMessage> conversation;
  for (int i = 0; i < 100; ++i) {
    std::string text;
    for (int j = 0; j < 6 + i % 5; ++j)
      text += fmt::format("Sentence {} of turn {} — größer. ", j, i);
    if (i % 10 == 9) {
      conversation.push_back(
          {.role = MessageRole::USER,
           .content = std::vector<ContentPart>{{.type = "text", .text = text},
                                               {.type = "image_url"},
                                               {.type = "text", .text = "And this one?"}}});
    } else {
      conversation.push_back(
          {.role = i % 2 ? MessageRole::ASSISTANT : MessageRole::USER, .content = text});
    }
  }
  DefaultTokenCounter counter;
  std::int64_t characters = 0;
  for (const ChatMessage& message : conversation) {
    if (const auto* text = std::get_if<std::string>(&message.content)) characters += text->size();
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(counter.count_tokens(conversation, "gpt-4"));
  }
  state.SetItemsProcessed(state.iterations() * 100);
  state.SetBytesProcessed(state.iterations() * characters);
}
BENCHMARK(BM_TokenEstimate);

}  // namespace
