// The model runtime's own cost per request: selection over the catalogue, the provider call,
// adaptation, ids, pricing and the latency update, with a provider that answers at once.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <memory>
#include <string>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/runtime/model/registrar.hpp"
#include "korvel/runtime/model/runtime.hpp"

namespace {

namespace contracts = korvel::runtime::model::contracts;
using korvel::Value;
using korvel::async::Task;
using korvel::runtime::model::ModelRuntime;
using korvel::runtime::model::ModelRuntimeRegistrar;

// Answers every chat at once with a short text and its token counts.
class InstantProvider : public korvel::providers::LLMProvider {
 protected:
  Task<std::string> do_complete(std::string prompt, korvel::providers::CompleteOptions) override {
    co_return prompt;
  }
  korvel::async::Generator<std::string> do_stream(std::string prompt,
                                                  korvel::providers::StreamOptions) override {
    co_yield prompt;
  }
  Task<korvel::providers::Embedding> do_embed(std::string) override { co_return {}; }
  Task<korvel::providers::ProviderResponse> do_chat(korvel::providers::MessageList,
                                                    korvel::providers::ChatParameters,
                                                    korvel::providers::ChatOptions) override {
    co_return korvel::providers::ProviderResponse{
        .text = "The capital of France is Paris.",
        .usage = {.input_tokens = 24, .output_tokens = 8, .total_tokens = 32}};
  }
};

// Prices one vendor's calls at fixed rates.
class VendorRates : public korvel::runtime::model::cost::CostCalculator {
 public:
  explicit VendorRates(std::string vendor) : vendor_(std::move(vendor)) {}
  korvel::runtime::model::cost::CostEstimate estimate_cost(std::string_view, std::int64_t in,
                                                           std::int64_t out) const override {
    return {.estimated_cost = (in * 0.001 + out * 0.002) / 1000.0};
  }
  double calculate_actual_cost(std::string_view,
                               const contracts::TokenUsage& usage) const override {
    return (usage.prompt_tokens * 0.001 + usage.completion_tokens * 0.002) / 1000.0;
  }
  std::string_view provider_name() const override { return vendor_; }

 private:
  std::string vendor_;
};

Task<void> execute_loop(benchmark::State& state, ModelRuntime& runtime,
                        std::shared_ptr<korvel::providers::LLMProvider> provider,
                        contracts::ModelRequest request) {
  for (auto _ : state) {
    contracts::ModelResponse response = co_await runtime.execute(request, nullptr, provider);
    benchmark::DoNotOptimize(response);
  }
}

// A 50-model catalogue of five vendors, varied in price, latency and limits, each vendor priced.
void BM_ExecuteFakeProvider(benchmark::State& state) {
  auto runtime = std::make_shared<ModelRuntime>();
  ModelRuntimeRegistrar registrar(runtime);
  std::vector<std::shared_ptr<contracts::ModelInfo>> models;
  for (int i = 0; i < 50; ++i) {
    const std::string vendor = fmt::format("vendor-{}", i % 5);
    models.push_back(std::make_shared<contracts::ModelInfo>(contracts::ModelInfo{
        .name = fmt::format("model-{:02}", i),
        .provider = vendor,
        .provider_model_id = fmt::format("{}/model-{:02}", vendor, i),
        .capabilities = {contracts::ModelCapability::CHAT, contracts::ModelCapability::TOOL_USE},
        .context_window = 8192 << (i % 4),
        .pricing = contracts::ModelPricing{.model = fmt::format("model-{:02}", i),
                                           .prompt_rate = 0.0005 * (i % 7),
                                           .completion_rate = 0.0015 * (i % 5)},
        .avg_latency_ms = 300.0 + 40.0 * (i % 11),
        .deprecated = i % 17 == 16}));
  }
  registrar.register_model_metadata(models);
  for (int v = 0; v < 5; ++v) {
    registrar.register_cost_calculator(std::make_shared<VendorRates>(fmt::format("vendor-{}", v)));
  }
  contracts::ModelRequest request{
      .request_id = "bench",
      .messages =
          std::vector<contracts::ChatMessage>{
              {.role = contracts::MessageRole::SYSTEM, .content = "Answer in one sentence."},
              {.role = contracts::MessageRole::USER, .content = "What is the capital of France?"}},
      .temperature = 0.2,
      .max_tokens = 256,
      .cost_budget = 0.01,
      .latency_target_ms = 600.0};
  korvel::async::run(
      execute_loop(state, *runtime, std::make_shared<InstantProvider>(), std::move(request)));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ExecuteFakeProvider);

}  // namespace
