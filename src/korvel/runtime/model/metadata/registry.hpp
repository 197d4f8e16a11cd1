// The in-process catalogue of the models the system may call.
//
// One `ModelInfo` per (provider, model name), looked up by name with or without the provider,
// listed with filters, searched by text, and updated with running latency averages after calls.
// Listings follow registration order: providers in the order their first model arrived, models
// in the order of their first registration. Entries are shared with the caller, not copied, so
// `update_metrics` is seen by every holder. Registering, looking up and unregistering take
// constant time on average. It starts empty; the host fills it.
//
//   ModelMetadataRegistry catalogue;
//   catalogue.register_(std::make_shared<ModelInfo>(ModelInfo{
//       .name = "gpt-4", .provider = "openai", .capabilities = {ModelCapability::CHAT}}));
//   auto chat_models = catalogue.list_models({.capability = ModelCapability::CHAT});
//   catalogue.update_metrics("gpt-4", "openai", /*latency_ms=*/840.0);
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/host/internal/keyed_hash.hpp"
#include "korvel/host/ordered_map.hpp"
#include "korvel/runtime/model/contracts/capability.hpp"
#include "korvel/runtime/model/contracts/metadata.hpp"

namespace korvel::runtime::model::metadata {

// Filters of `ModelMetadataRegistry::list_models`. An empty capability or provider filters
// nothing.
struct ListModelsOptions {
  contracts::CapabilityName capability{};
  std::string provider{};
  bool include_deprecated = false;
};

// One measured call for `ModelMetadataRegistry::update_metrics`.
struct MetricsSample {
  std::optional<double> first_token_ms{};
  // Accepted for callers that report failures; it does not change the averages.
  bool success = true;
};

// The model catalogue. Keys are compared exactly and case-sensitively; an empty provider or
// capability argument means "any". Lives on the event loop's thread; takes no lock.
class ModelMetadataRegistry {
 public:
  using ModelPtr = std::shared_ptr<contracts::ModelInfo>;

  // Files `model` under (its provider, its name); an entry already there is replaced in place.
  // Raises TypeError for a null model.
  void register_(ModelPtr model);
  // Removes (`provider`, `model`) when present; a provider left without models is removed too,
  // so registering it again puts it last.
  void unregister(std::string_view provider, std::string_view model);

  // The entry (`provider`, `model`); with an empty provider, the first provider's entry of that
  // name. nullptr when absent.
  ModelPtr get(std::string_view model, std::string_view provider = "") const;
  // The entries that pass the filters, in catalogue order; deprecated ones only with
  // `include_deprecated`.
  std::vector<ModelPtr> list_models(const ListModelsOptions& options = {}) const;
  // The provider names in catalogue order.
  std::vector<std::string> list_providers() const;
  // The entries (deprecated ones included) whose name, display name or description contains
  // `query`, both sides lower-cased (ill-formed bytes replaced, never raising); the empty query
  // matches every entry.
  std::vector<ModelPtr> search(std::string_view query,
                               const contracts::CapabilityName& capability = {}) const;

  // Folds a measured call into the entry found as `get(model, provider)` does: the first latency
  // is stored as it is, later ones as (average + latency) / 2; `first_token_ms` likewise when
  // given. A NaN or infinite sample leaves its average as it is. No effect for an unknown model.
  void update_metrics(std::string_view model, std::string_view provider, double latency_ms,
                      const MetricsSample& sample = {});

 private:
  template <class V>
  using TextMap = host::OrderedMap<std::string, V, host::internal::KeyedTextHash, std::equal_to<>>;

  TextMap<TextMap<ModelPtr>> models_;
};

}  // namespace korvel::runtime::model::metadata
