// Installing extensions into an existing `ModelRuntime`.
//
// Catalogue entries go into the runtime's catalogue; response adapters into its adapter map
// under their provider name; token counters and cost calculators into its trackers. Request
// transformers, streaming adapters (filed under the provider name + "_streaming") and named
// selectors are kept but consulted by nothing in the runtime: registering the first of each kind
// logs a warning saying so, once per process. Registrations replace earlier ones of the same key
// without notice and take effect at the next lookup.
//
//   ModelRuntimeRegistrar registrar(runtime);
//   registrar.register_model_metadata({std::make_shared<ModelInfo>(ModelInfo{
//       .name = "gpt-4o", .provider = "openai", .capabilities = {ModelCapability::CHAT}})});
//   registrar.register_cost_calculator(std::make_shared<cost::DefaultCostCalculator>());
//   registrar.register_response_adapter(std::make_shared<VendorAdapter>());
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "korvel/host/text_hash.hpp"
#include "korvel/runtime/model/cost/calculator.hpp"
#include "korvel/runtime/model/runtime.hpp"
#include "korvel/runtime/model/selection/selector.hpp"
#include "korvel/runtime/model/tokens/counter.hpp"
#include "korvel/runtime/model/transformers/request.hpp"
#include "korvel/runtime/model/transformers/response.hpp"
#include "korvel/runtime/model/transformers/streaming.hpp"

namespace korvel::runtime::model {

// Writes into one runtime, shared with whoever built it. Validates nothing but null extensions,
// which raise TypeError before anything is written (as does a null runtime). Lives on the event
// loop's thread.
class ModelRuntimeRegistrar {
 public:
  explicit ModelRuntimeRegistrar(std::shared_ptr<ModelRuntime> runtime);

  // Registers each entry in list order; stops at the first the catalogue refuses.
  void register_model_metadata(const std::vector<std::shared_ptr<contracts::ModelInfo>>& models);
  // Keeps `selector` under `name` in this registrar only; the runtime keeps its own selector.
  void register_model_selector(const std::string& name,
                               std::shared_ptr<selection::ModelSelector> selector);
  void register_request_transformer(std::shared_ptr<transformers::RequestTransformer> transformer);
  void register_response_adapter(std::shared_ptr<transformers::ResponseAdapter> adapter);
  void register_streaming_adapter(std::shared_ptr<transformers::StreamingAdapter> adapter);
  void register_token_counter(std::shared_ptr<tokens::TokenCounter> counter);
  void register_cost_calculator(std::shared_ptr<cost::CostCalculator> calculator);

  // The selectors registered through this registrar, by name.
  const host::TextHashMap<std::shared_ptr<selection::ModelSelector>>& selectors() const noexcept {
    return selectors_;
  }

 private:
  std::shared_ptr<ModelRuntime> runtime_;
  host::TextHashMap<std::shared_ptr<selection::ModelSelector>> selectors_;
};

}  // namespace korvel::runtime::model
