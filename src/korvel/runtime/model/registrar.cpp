#include "korvel/runtime/model/registrar.hpp"

#include <atomic>
#include <string_view>
#include <utility>

#include "korvel/host/errors.hpp"
#include "korvel/logging/named_logger.hpp"

namespace korvel::runtime::model {

namespace {

// An extension kind the runtime keeps but never consults; its warning is logged once per process.
struct UnconsultedKind {
  std::string_view note;
  std::atomic<bool> warned = false;
};

UnconsultedKind request_transformers{
    "a request transformer was registered, but the model runtime never applies request "
    "transformers: execute() and stream() send each request as it is. Shape the request before "
    "calling the runtime, or inside your LLMProvider"};
UnconsultedKind streaming_adapters{
    "a streaming adapter was registered, but the model runtime never consults streaming "
    "adapters: stream() reworks a chunk stream only through the adapt_stream() of a "
    "ResponseAdapter registered for the provider. Register a ResponseAdapter instead"};
UnconsultedKind named_selectors{
    "a model selector was registered by name, but the model runtime keeps using the selector it "
    "was constructed with and never looks up named selectors. Pass the selector to the "
    "ModelRuntime constructor instead"};

template <class T>
void refuse_null(const std::shared_ptr<T>& extension, std::string_view what) {
  if (!extension) throw TypeError(std::string(what) + " must not be null");
}

void warn_once(UnconsultedKind& kind) {
  if (kind.warned.exchange(true)) return;
  logging::get_named_logger("korvel.runtime.model.registrar")->warning(std::string(kind.note));
}

}  // namespace

ModelRuntimeRegistrar::ModelRuntimeRegistrar(std::shared_ptr<ModelRuntime> runtime)
    : runtime_(std::move(runtime)) {
  if (!runtime_) throw TypeError("ModelRuntimeRegistrar needs a runtime");
}

void ModelRuntimeRegistrar::register_model_metadata(
    const std::vector<std::shared_ptr<contracts::ModelInfo>>& models) {
  for (const auto& model : models) runtime_->metadata_registry()->register_(model);
}

void ModelRuntimeRegistrar::register_model_selector(
    const std::string& name, std::shared_ptr<selection::ModelSelector> selector) {
  refuse_null(selector, "selector");
  selectors_[name] = std::move(selector);
  warn_once(named_selectors);
}

void ModelRuntimeRegistrar::register_request_transformer(
    std::shared_ptr<transformers::RequestTransformer> transformer) {
  refuse_null(transformer, "transformer");
  std::string key(transformer->provider_name());
  (*runtime_->transformers_)[std::move(key)] = std::move(transformer);
  warn_once(request_transformers);
}

void ModelRuntimeRegistrar::register_response_adapter(
    std::shared_ptr<transformers::ResponseAdapter> adapter) {
  refuse_null(adapter, "adapter");
  std::string key(adapter->provider_name());
  (*runtime_->adapters_)[std::move(key)] = std::move(adapter);
}

void ModelRuntimeRegistrar::register_streaming_adapter(
    std::shared_ptr<transformers::StreamingAdapter> adapter) {
  refuse_null(adapter, "adapter");
  std::string key = std::string(adapter->provider_name()) + "_streaming";
  (*runtime_->adapters_)[std::move(key)] = std::move(adapter);
  warn_once(streaming_adapters);
}

void ModelRuntimeRegistrar::register_token_counter(std::shared_ptr<tokens::TokenCounter> counter) {
  runtime_->usage_tracker()->register_counter(std::move(counter));
}

void ModelRuntimeRegistrar::register_cost_calculator(
    std::shared_ptr<cost::CostCalculator> calculator) {
  runtime_->cost_tracker()->register_calculator(std::move(calculator));
}

}  // namespace korvel::runtime::model
