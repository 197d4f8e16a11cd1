#include "korvel/runtime/model/registrar.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/logging/capture.hpp"
#include "korvel/runtime/model/selection/default.hpp"
#include "runtime/model/scripted_provider.hpp"
#include "support/log_records.hpp"

namespace korvel::runtime::model {
namespace {

using contracts::ModelCapability;
using contracts::ModelInfo;
using contracts::ModelRequest;
using contracts::ModelResponse;
using contracts::ModelStreamChunk;
using test::ScriptedAdapter;
using test::ScriptedProvider;

std::shared_ptr<ModelInfo> entry(std::string name, std::string provider = "p") {
  return std::make_shared<ModelInfo>(ModelInfo{.name = std::move(name),
                                               .provider = std::move(provider),
                                               .capabilities = {ModelCapability::CHAT}});
}

class UnusedChunks : public transformers::StreamingAdapter {
 public:
  ModelStreamChunk adapt_chunk(const Value&, const ModelInfo&,
                               const std::shared_ptr<providers::LLMProvider>&) override {
    return {.delta = "never"};
  }
  std::string_view provider_name() const override { return "p"; }
};

class UnusedTransformer : public transformers::RequestTransformer {
 public:
  Value transform(const ModelRequest&, const ModelInfo&,
                  const std::shared_ptr<providers::LLMProvider>&) override {
    return "never";
  }
  std::string_view provider_name() const override { return "p"; }
  std::int64_t priority() const override { return 1; }
};

class PickLast : public selection::ModelSelector {
 public:
  std::string_view name() const override { return "last"; }

 protected:
  async::Task<selection::SelectedModel> do_select(
      ModelCapability, const std::vector<selection::ModelPtr>& candidates, const ModelRequest&,
      const Value&) override {
    co_return selection::SelectedModel{.model = candidates.back(), .strategy = "last"};
  }
};

class Flat : public cost::CostCalculator {
 public:
  cost::CostEstimate estimate_cost(std::string_view, std::int64_t, std::int64_t) const override {
    return {.estimated_cost = 1.0};
  }
  double calculate_actual_cost(std::string_view, const contracts::TokenUsage&) const override {
    return 0.5;
  }
  std::string_view provider_name() const override { return "p"; }
};

class Fixed : public tokens::TokenCounter {
 public:
  std::int64_t count_tokens(std::string_view, std::string_view) const override { return 42; }
  std::int64_t count_tokens(const std::vector<contracts::ChatMessage>&,
                            std::string_view) const override {
    return 42;
  }
  std::vector<std::int64_t> count_tokens_batch(const std::vector<std::string>& texts,
                                               std::string_view) const override {
    return std::vector<std::int64_t>(texts.size(), 42);
  }
  std::string_view provider_name() const override { return "p"; }
};

struct Rig {
  std::shared_ptr<AdapterMap> adapters = std::make_shared<AdapterMap>(
      AdapterMap{{"seed", std::make_shared<ScriptedAdapter>("seed", "seed")}});
  std::shared_ptr<TransformerMap> transformers = std::make_shared<TransformerMap>(
      TransformerMap{{"seed", std::make_shared<UnusedTransformer>()}});
  std::shared_ptr<ModelRuntime> runtime = std::make_shared<ModelRuntime>(
      ModelRuntimeParts{.transformers = transformers, .adapters = adapters});
  std::shared_ptr<ScriptedProvider> provider = std::make_shared<ScriptedProvider>();

  ModelResponse execute() {
    return async::run(runtime->execute({.request_id = "r"}, nullptr, provider));
  }
};

TEST(ModelRuntimeRegistrar, FilesCatalogueEntriesAndAdaptersWhereTheRuntimeLooks) {
  Rig rig;
  ModelRuntimeRegistrar registrar(rig.runtime);
  registrar.register_model_metadata({});
  EXPECT_TRUE(rig.runtime->list_models().empty());
  auto first = entry("m1");
  auto second = entry("m1");
  second->display_name = "second";
  registrar.register_model_metadata({first, second});
  ASSERT_EQ(rig.runtime->list_models().size(), 1u);
  EXPECT_EQ(rig.runtime->get_model_info("m1")->display_name, "second");

  EXPECT_EQ(rig.execute().content, "ok");
  registrar.register_response_adapter(std::make_shared<ScriptedAdapter>("P", "wrong case"));
  EXPECT_EQ(rig.execute().content, "ok");
  registrar.register_response_adapter(std::make_shared<ScriptedAdapter>("p", "first"));
  EXPECT_EQ(rig.execute().content, "first");
  // Another registrar of the same runtime writes the same maps.
  ModelRuntimeRegistrar(rig.runtime)
      .register_response_adapter(std::make_shared<ScriptedAdapter>("p", "second"));
  EXPECT_EQ(rig.execute().content, "second");
  EXPECT_EQ(rig.adapters->size(), 3u);  // "seed", "P", "p"
}

TEST(ModelRuntimeRegistrar, FilesCalculatorsAndCountersInTheRuntimesTrackers) {
  Rig rig;
  ModelRuntimeRegistrar registrar(rig.runtime);
  registrar.register_model_metadata({entry("m1")});
  rig.provider->answer.usage = {.input_tokens = 1};
  EXPECT_EQ(rig.execute().cost.total_cost, 0.0);
  EXPECT_EQ(rig.runtime->cost_tracker()->unpriced_calls(), 1);
  registrar.register_cost_calculator(std::make_shared<Flat>());
  EXPECT_EQ(rig.execute().cost.total_cost, 0.5);
  EXPECT_EQ(rig.runtime->cost_tracker()->total_cost(), 0.5);

  registrar.register_token_counter(std::make_shared<Fixed>());
  EXPECT_EQ(async::run(rig.runtime->usage_tracker()->count_output_tokens("x", "m1", "p")), 42);
  EXPECT_THROW(registrar.register_response_adapter(nullptr), TypeError);
  EXPECT_THROW(registrar.register_cost_calculator(nullptr), TypeError);
}

// Kinds nothing consults are kept, change nothing, and say so once per process.
TEST(ModelRuntimeRegistrar, KeepsWhatNothingConsultsAndWarnsOncePerKind) {
  logging::LogCapture log;
  Rig rig;
  ModelRuntimeRegistrar registrar(rig.runtime);
  ModelRuntimeRegistrar other(rig.runtime);
  registrar.register_model_metadata({entry("first"), entry("last")});

  auto picker = std::make_shared<PickLast>();
  registrar.register_model_selector("last", picker);
  registrar.register_model_selector("last", picker);
  registrar.register_request_transformer(std::make_shared<UnusedTransformer>());
  registrar.register_request_transformer(std::make_shared<UnusedTransformer>());
  registrar.register_streaming_adapter(std::make_shared<UnusedChunks>());
  registrar.register_streaming_adapter(std::make_shared<UnusedChunks>());

  EXPECT_EQ(registrar.selectors().size(), 1u);
  EXPECT_TRUE(other.selectors().empty());
  EXPECT_EQ(rig.transformers->count("p"), 1u);
  EXPECT_EQ(rig.adapters->count("p_streaming"), 1u);

  ModelResponse response = rig.execute();
  EXPECT_EQ(response.model, "first");  // still the runtime's own selector
  EXPECT_EQ(response.content, "ok");
  EXPECT_EQ(rig.provider->options_seen.at(0), (Value{{"model", ""}}));

  const auto warnings = korvel::test_support::messages_from(log, "korvel.runtime.model.registrar");
  ASSERT_EQ(warnings.size(), 3u);
  EXPECT_TRUE(warnings[0].starts_with("a model selector was registered by name"));
  EXPECT_TRUE(warnings[1].starts_with("a request transformer was registered"));
  EXPECT_TRUE(warnings[2].starts_with("a streaming adapter was registered"));
}

}  // namespace
}  // namespace korvel::runtime::model
