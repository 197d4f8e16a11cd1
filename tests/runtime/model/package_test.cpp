#include "korvel/runtime/model.hpp"

#include <gtest/gtest.h>

#include <type_traits>

namespace korvel::runtime::model {
namespace {

// Each published name is the very type of its defining module.
static_assert(std::is_same_v<ToolCall, core::ToolCall>);
static_assert(std::is_same_v<ModelRequest, contracts::ModelRequest>);
static_assert(std::is_same_v<CostTracker, cost::CostTracker>);
static_assert(std::is_same_v<ModelMetadataRegistry, metadata::ModelMetadataRegistry>);
static_assert(std::is_same_v<TokenUsageTracker, tokens::TokenUsageTracker>);
static_assert(std::is_same_v<SelectedModel, selection::SelectedModel>);
static_assert(std::is_same_v<StreamingCoordinator, streaming::StreamingCoordinator>);
static_assert(std::is_base_of_v<ModelRuntimeInterface, ModelRuntime>);
static_assert(std::is_base_of_v<ModelSelector, DefaultModelSelector>);
static_assert(std::is_abstract_v<ModelRuntimeInterface>);

// Names every one of the 36, so a missing one fails to compile.
TEST(ModelPackage, PublishesItsNames) {
  [[maybe_unused]] CostInfo cost;
  [[maybe_unused]] ChatMessage message;
  [[maybe_unused]] ContentPart part;
  [[maybe_unused]] FinishReason reason = FinishReason::STOP;
  [[maybe_unused]] MessageRole role = MessageRole::USER;
  [[maybe_unused]] ModelCapability capability = ModelCapability::CHAT;
  [[maybe_unused]] ModelInfo info;
  [[maybe_unused]] ModelResponse response;
  [[maybe_unused]] ModelStreamChunk chunk;
  [[maybe_unused]] ModelPricing pricing;
  [[maybe_unused]] PricingModel pricing_model = PricingModel::PER_TOKEN;
  [[maybe_unused]] StreamOptions options;
  [[maybe_unused]] TokenDetails details;
  [[maybe_unused]] TokenUsage usage;
  [[maybe_unused]] ToolCallDelta delta;
  [[maybe_unused]] ToolDefinition definition;
  [[maybe_unused]] ModelSelectionStrategy strategy = ModelSelectionStrategy::DEFAULT;
  auto runtime = std::make_shared<ModelRuntime>();
  ModelRuntimeRegistrar registrar(runtime);
  const std::vector<std::exception_ptr> errors = {
      std::make_exception_ptr(ModelRuntimeError("x")),
      std::make_exception_ptr(ModelSelectionError("x")),
      std::make_exception_ptr(ModelUnavailableError("m", "p")),
      std::make_exception_ptr(NoModelAvailableError("chat")),
      std::make_exception_ptr(RequestTransformationError("x")),
      std::make_exception_ptr(ResponseAdaptationError("x")),
      std::make_exception_ptr(StreamingError("x")),
  };
  EXPECT_EQ(errors.size(), 7u);
  EXPECT_TRUE(runtime->list_models().empty());
}

}  // namespace
}  // namespace korvel::runtime::model
