// The model runtime: executes provider-neutral model requests against a provider.
//
// `execute` resolves the request's capability (text that names none means chat), lets the
// selector pick one of the catalogue's models for it, calls the provider's `chat` with the
// request's messages, tools, format, images and set generation options and with the selected
// model's vendor identifier as "model", and turns the answer into a `ModelResponse` (through the
// response adapter filed under the model's provider name, when there is one). The response is
// stamped with the request id, a fresh "resp_" id, the capability and the latency; its usage is
// priced by the cost tracker (the priced amount lands in `cost.total_cost`) and its latency
// folded into the catalogue's average for the model. `stream` selects the same way and hands out
// the provider's text pieces as numbered chunks ending in one final chunk; it records nothing.
//
//   auto catalogue = std::make_shared<metadata::ModelMetadataRegistry>();
//   catalogue->register_(std::make_shared<ModelInfo>(ModelInfo{
//       .name = "gpt-4o", .provider = "openai", .provider_model_id = "gpt-4o-2024-08-06",
//       .capabilities = {ModelCapability::CHAT}}));
//   ModelRuntime runtime({.metadata_registry = catalogue});
//   ModelResponse answer = co_await runtime.execute(
//       {.request_id = "r1", .messages = std::vector<ChatMessage>{{.role = MessageRole::USER,
//                                                                  .content = "Hi"}}},
//       nullptr, provider);
//
// A runtime lives on the event loop's thread and must outlive the tasks and streams it hands out.
// Failures reach the caller unchanged: the selector's (NoModelAvailableError), the provider's,
// an adapter's; without a provider, RequestTransformationError "No provider provided" once the
// model is selected.
#pragma once

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "korvel/async/generator.hpp"
#include "korvel/async/task.hpp"
#include "korvel/host/text_hash.hpp"
#include "korvel/providers/base.hpp"
#include "korvel/runtime/model/cost/tracker.hpp"
#include "korvel/runtime/model/interface.hpp"
#include "korvel/runtime/model/metadata/registry.hpp"
#include "korvel/runtime/model/raw_response.hpp"
#include "korvel/runtime/model/selection/selector.hpp"
#include "korvel/runtime/model/tokens/tracker.hpp"
#include "korvel/runtime/model/transformers/request.hpp"
#include "korvel/runtime/model/transformers/response.hpp"
#include "korvel/runtime/model/transformers/streaming.hpp"

namespace korvel::runtime::model {

// Request transformers by provider name.
using TransformerMap = host::TextHashMap<std::shared_ptr<transformers::RequestTransformer>>;
// Response adapters by provider name, streaming adapters by provider name + "_streaming".
using AdapterEntry = std::variant<std::shared_ptr<transformers::ResponseAdapter>,
                                  std::shared_ptr<transformers::StreamingAdapter>>;
using AdapterMap = host::TextHashMap<AdapterEntry>;

// The collaborators of a runtime. Each one given is shared with the caller (the two maps only
// when non-empty); each one absent is made new: an empty catalogue, a `DefaultModelSelector`,
// trackers without counters or calculators, empty maps.
struct ModelRuntimeParts {
  std::shared_ptr<metadata::ModelMetadataRegistry> metadata_registry{};
  std::shared_ptr<selection::ModelSelector> selector{};
  std::shared_ptr<tokens::TokenUsageTracker> usage_tracker{};
  std::shared_ptr<cost::CostTracker> cost_tracker{};
  std::shared_ptr<TransformerMap> transformers{};
  std::shared_ptr<AdapterMap> adapters{};
};

class ModelRuntime : public ModelRuntimeInterface {
 public:
  explicit ModelRuntime(ModelRuntimeParts parts = {});

  // The response to `request` from `provider` (see the file comment).
  async::Task<contracts::ModelResponse> execute(contracts::ModelRequest request,
                                                Value context = nullptr,
                                                ProviderPtr provider = nullptr) {
    return execute_request(std::move(request), std::move(context), std::move(provider));
  }
  // Every request executed concurrently against `provider`, the responses in request order. The
  // first failure cancels the other executions, waits for them to end, and is raised.
  async::Task<std::vector<contracts::ModelResponse>> batch(
      std::vector<contracts::ModelRequest> requests, Value context = nullptr,
      ProviderPtr provider = nullptr) {
    return batch_requests(std::move(requests), std::move(context), std::move(provider));
  }

  // The collaborators, as shared with the runtime.
  const std::shared_ptr<metadata::ModelMetadataRegistry>& metadata_registry() const noexcept {
    return metadata_registry_;
  }
  const std::shared_ptr<tokens::TokenUsageTracker>& usage_tracker() const noexcept {
    return usage_tracker_;
  }
  const std::shared_ptr<cost::CostTracker>& cost_tracker() const noexcept { return cost_tracker_; }

 protected:
  virtual async::Task<contracts::ModelResponse> execute_request(contracts::ModelRequest request,
                                                                Value context,
                                                                ProviderPtr provider);
  virtual async::Task<std::vector<contracts::ModelResponse>> batch_requests(
      std::vector<contracts::ModelRequest> requests, Value context, ProviderPtr provider);

  async::Task<contracts::ModelResponse> do_execute(contracts::ModelRequest request,
                                                   Value context) override;
  async::Generator<contracts::ModelStreamChunk> do_stream(contracts::ModelRequest request,
                                                          Value context,
                                                          ProviderPtr provider) override;
  async::Task<std::vector<contracts::ModelResponse>> do_batch(
      std::vector<contracts::ModelRequest> requests, Value context) override;
  std::vector<ModelPtr> do_list_models(const contracts::CapabilityName& capability) const override;
  ModelPtr do_get_model_info(std::string_view model, std::string_view provider) const override;
  bool do_supports_streaming(std::string_view model,
                             const contracts::CapabilityName& capability) const override;

  // The request's capability member; `CHAT` for text that names none (the empty text included).
  virtual contracts::ModelCapability resolve_capability(
      const contracts::ModelRequest& request) const;
  // The provider's `chat` answer for `request` on the selected `model`, unchanged. Awaited at
  // once by its caller.
  virtual async::Task<RawResponse> call_provider(const ProviderPtr& provider,
                                                 const contracts::ModelRequest& request,
                                                 const contracts::ModelInfo& model);
  // The chunk stream of the provider's text stream for `request`; reads nothing yet.
  virtual async::Task<async::Generator<contracts::ModelStreamChunk>> call_provider_stream(
      ProviderPtr provider, contracts::ModelRequest request, ModelPtr model);
  // Each text piece as a numbered chunk, then one final chunk (empty delta, STOP).
  virtual async::Generator<contracts::ModelStreamChunk> wrap_llm_provider_stream(
      async::Generator<std::string> text_stream, contracts::ModelRequest request, ModelPtr model);
  // The response for `raw`: the registered adapter's, else the runtime's own.
  virtual contracts::ModelResponse adapt_response(const RawResponse& raw,
                                                  const contracts::ModelInfo& model,
                                                  const ProviderPtr& provider);
  virtual contracts::ModelResponse adapt_provider_response(const providers::ProviderResponse& raw,
                                                           const contracts::ModelInfo& model);

 private:
  // The registrar files extensions straight into the runtime's own maps.
  friend class ModelRuntimeRegistrar;

  // The selector's choice among the catalogue's models for `capability`; then refuses a null
  // provider. A selector that chooses no model raises TypeError. Awaited at once.
  async::Task<selection::SelectedModel> select_model(contracts::ModelCapability capability,
                                                     const contracts::ModelRequest& request,
                                                     const Value& context,
                                                     const ProviderPtr& provider);
  std::shared_ptr<transformers::ResponseAdapter> response_adapter_for(
      const std::string& provider) const;

  std::shared_ptr<metadata::ModelMetadataRegistry> metadata_registry_;
  std::shared_ptr<selection::ModelSelector> selector_;
  std::shared_ptr<tokens::TokenUsageTracker> usage_tracker_;
  std::shared_ptr<cost::CostTracker> cost_tracker_;
  std::shared_ptr<TransformerMap> transformers_;
  std::shared_ptr<AdapterMap> adapters_;
};

}  // namespace korvel::runtime::model
