// The model runtime's public names in one include.
//
// The runtime, its contract and registrar; model selection and the streaming coordinator; the
// catalogue and the token and cost trackers; and the model-call records and errors, all reachable
// as `korvel::runtime::model::<Name>`. The extension contracts (transformers/), structured output
// (structured.hpp), the cost calculators and the token counters are reached through their own
// headers.
//
//   #include "korvel/runtime/model.hpp"
//   using namespace korvel::runtime::model;
//   auto runtime = std::make_shared<ModelRuntime>();
//   ModelRuntimeRegistrar(runtime).register_model_metadata({catalogue_entries});
//   ModelResponse answer = co_await runtime->execute({.request_id = "r1"}, nullptr, provider);
#pragma once

#include "korvel/core/types.hpp"
#include "korvel/runtime/model/contracts/capability.hpp"
#include "korvel/runtime/model/contracts/cost.hpp"
#include "korvel/runtime/model/contracts/errors.hpp"
#include "korvel/runtime/model/contracts/finish_reason.hpp"
#include "korvel/runtime/model/contracts/messages.hpp"
#include "korvel/runtime/model/contracts/metadata.hpp"
#include "korvel/runtime/model/contracts/request.hpp"
#include "korvel/runtime/model/contracts/response.hpp"
#include "korvel/runtime/model/contracts/streaming.hpp"
#include "korvel/runtime/model/contracts/usage.hpp"
#include "korvel/runtime/model/cost/tracker.hpp"
#include "korvel/runtime/model/interface.hpp"
#include "korvel/runtime/model/metadata/registry.hpp"
#include "korvel/runtime/model/registrar.hpp"
#include "korvel/runtime/model/runtime.hpp"
#include "korvel/runtime/model/selection/default.hpp"
#include "korvel/runtime/model/selection/selector.hpp"
#include "korvel/runtime/model/selection/strategies.hpp"
#include "korvel/runtime/model/streaming/coordinator.hpp"
#include "korvel/runtime/model/tokens/tracker.hpp"

namespace korvel::runtime::model {

using contracts::ChatMessage;
using contracts::ContentPart;
using contracts::CostInfo;
using contracts::FinishReason;
using contracts::MessageRole;
using contracts::ModelCapability;
using contracts::ModelInfo;
using contracts::ModelPricing;
using contracts::ModelRequest;
using contracts::ModelResponse;
using contracts::ModelRuntimeError;
using contracts::ModelSelectionError;
using contracts::ModelStreamChunk;
using contracts::ModelUnavailableError;
using contracts::NoModelAvailableError;
using contracts::PricingModel;
using contracts::RequestTransformationError;
using contracts::ResponseAdaptationError;
using contracts::StreamingError;
using contracts::StreamOptions;
using contracts::TokenDetails;
using contracts::TokenUsage;
using contracts::ToolCall;
using contracts::ToolCallDelta;
using contracts::ToolDefinition;
using cost::CostTracker;
using metadata::ModelMetadataRegistry;
using selection::DefaultModelSelector;
using selection::ModelSelectionStrategy;
using selection::ModelSelector;
using selection::SelectedModel;
using streaming::StreamingCoordinator;
using tokens::TokenUsageTracker;

}  // namespace korvel::runtime::model
