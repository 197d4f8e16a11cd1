// The contract of a model runtime: executing provider-neutral model requests.
//
// Six operations: run one request, stream one, run several, and three catalogue questions.
// `ModelRuntime` is the library's implementation; code that only needs the contract holds a
// `ModelRuntimeInterface`. Through the contract alone, `execute` and `batch` take no provider.
//
//   std::shared_ptr<ModelRuntimeInterface> models = std::make_shared<ModelRuntime>();
//   bool streams = models->supports_streaming("gpt-4o", ModelCapability::CHAT);
//   auto chunks = models->stream(request, nullptr, provider);
//   while (auto chunk = co_await chunks.next()) show(chunk->delta);
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "korvel/async/generator.hpp"
#include "korvel/async/task.hpp"
#include "korvel/host/value.hpp"
#include "korvel/providers/base.hpp"
#include "korvel/runtime/model/contracts/capability.hpp"
#include "korvel/runtime/model/contracts/metadata.hpp"
#include "korvel/runtime/model/contracts/request.hpp"
#include "korvel/runtime/model/contracts/response.hpp"
#include "korvel/runtime/model/contracts/streaming.hpp"

namespace korvel::runtime::model {

class ModelRuntimeInterface {
 public:
  using ModelPtr = std::shared_ptr<contracts::ModelInfo>;
  using ProviderPtr = std::shared_ptr<providers::LLMProvider>;

  virtual ~ModelRuntimeInterface() = default;

  // The response to `request`; `context` is the caller's, handed to model selection.
  async::Task<contracts::ModelResponse> execute(contracts::ModelRequest request,
                                                Value context = nullptr) {
    return do_execute(std::move(request), std::move(context));
  }
  // The answer to `request` as chunks, from `provider`. Nothing runs until the first chunk is
  // asked for.
  async::Generator<contracts::ModelStreamChunk> stream(contracts::ModelRequest request,
                                                       Value context = nullptr,
                                                       ProviderPtr provider = nullptr) {
    return do_stream(std::move(request), std::move(context), std::move(provider));
  }
  // One response per request, in request order.
  async::Task<std::vector<contracts::ModelResponse>> batch(
      std::vector<contracts::ModelRequest> requests, Value context = nullptr) {
    return do_batch(std::move(requests), std::move(context));
  }
  // The catalogue's models for `capability` (every capability when empty).
  std::vector<ModelPtr> list_models(const contracts::CapabilityName& capability = {}) const {
    return do_list_models(capability);
  }
  // The catalogue entry of `model` (from `provider`, or from the first provider holding it when
  // empty); nullptr when there is none.
  ModelPtr get_model_info(std::string_view model, std::string_view provider = "") const {
    return do_get_model_info(model, provider);
  }
  // Whether `model` can stream answers for `capability`.
  bool supports_streaming(std::string_view model,
                          const contracts::CapabilityName& capability) const {
    return do_supports_streaming(model, capability);
  }

 protected:
  virtual async::Task<contracts::ModelResponse> do_execute(contracts::ModelRequest request,
                                                           Value context) = 0;
  virtual async::Generator<contracts::ModelStreamChunk> do_stream(contracts::ModelRequest request,
                                                                  Value context,
                                                                  ProviderPtr provider) = 0;
  virtual async::Task<std::vector<contracts::ModelResponse>> do_batch(
      std::vector<contracts::ModelRequest> requests, Value context) = 0;
  virtual std::vector<ModelPtr> do_list_models(
      const contracts::CapabilityName& capability) const = 0;
  virtual ModelPtr do_get_model_info(std::string_view model, std::string_view provider) const = 0;
  virtual bool do_supports_streaming(std::string_view model,
                                     const contracts::CapabilityName& capability) const = 0;
};

}  // namespace korvel::runtime::model
