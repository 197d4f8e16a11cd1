#include "korvel/runtime/model/metadata/registry.hpp"

#include <algorithm>
#include <cmath>

#include "korvel/host/errors.hpp"
#include "korvel/host/unicode.hpp"

namespace korvel::runtime::model::metadata {

namespace {

bool has_capability(const contracts::ModelInfo& model, const contracts::CapabilityName& wanted) {
  if (wanted.empty()) return true;
  auto member = wanted.member();
  return member && std::find(model.capabilities.begin(), model.capabilities.end(), *member) !=
                       model.capabilities.end();
}

// `text` lower-cased; ill-formed bytes (from outside) are replaced rather than failing a search.
std::string lower_text(std::string_view text) {
  try {
    return host::unicode::lower(text);
  } catch (const host::ValueError&) {
    return host::unicode::lower(host::unicode::repair_utf8(text));
  }
}

bool contains_lower(std::string_view text, std::string_view query_lower) {
  return lower_text(text).find(query_lower) != std::string::npos;
}

// The running average: the first sample as it is, later ones halfway to the new sample. A sample
// that is not a finite number is left out: once folded in, no later sample could remove it.
void fold(std::optional<double>& average, double sample) {
  if (!std::isfinite(sample)) return;
  average = average ? (*average + sample) / 2 : sample;
}

}  // namespace

void ModelMetadataRegistry::register_(ModelPtr model) {
  if (!model) throw TypeError("model must not be null");
  std::string provider = model->provider;
  std::string name = model->name;
  models_[std::move(provider)].insert_or_assign(std::move(name), std::move(model));
}

void ModelMetadataRegistry::unregister(std::string_view provider, std::string_view model) {
  auto* models = models_.get(provider);
  if (models == nullptr) return;
  models->erase(model);
  if (models->empty()) models_.erase(provider);
}

ModelMetadataRegistry::ModelPtr ModelMetadataRegistry::get(std::string_view model,
                                                           std::string_view provider) const {
  if (!provider.empty()) {
    const auto* models = models_.get(provider);
    const ModelPtr* found = models ? models->get(model) : nullptr;
    return found ? *found : nullptr;
  }
  for (const auto& [name, models] : models_) {
    if (const ModelPtr* found = models.get(model)) return *found;
  }
  return nullptr;
}

std::vector<ModelMetadataRegistry::ModelPtr> ModelMetadataRegistry::list_models(
    const ListModelsOptions& options) const {
  std::vector<ModelPtr> result;
  auto collect = [&](const TextMap<ModelPtr>& models) {
    for (const auto& [name, model] : models) {
      if (model->deprecated && !options.include_deprecated) continue;
      if (has_capability(*model, options.capability)) result.push_back(model);
    }
  };
  if (!options.provider.empty()) {
    if (const auto* models = models_.get(options.provider)) collect(*models);
    return result;
  }
  for (const auto& [provider, models] : models_) collect(models);
  return result;
}

std::vector<std::string> ModelMetadataRegistry::list_providers() const { return models_.keys(); }

std::vector<ModelMetadataRegistry::ModelPtr> ModelMetadataRegistry::search(
    std::string_view query, const contracts::CapabilityName& capability) const {
  std::string query_lower = lower_text(query);
  std::vector<ModelPtr> result;
  for (const auto& [provider, models] : models_) {
    for (const auto& [name, model] : models) {
      if (!has_capability(*model, capability)) continue;
      if (contains_lower(model->name, query_lower) ||
          contains_lower(model->display_name, query_lower) ||
          contains_lower(model->description, query_lower)) {
        result.push_back(model);
      }
    }
  }
  return result;
}

void ModelMetadataRegistry::update_metrics(std::string_view model, std::string_view provider,
                                           double latency_ms, const MetricsSample& sample) {
  ModelPtr info = get(model, provider);
  if (!info) return;
  fold(info->avg_latency_ms, latency_ms);
  if (sample.first_token_ms) fold(info->avg_first_token_ms, *sample.first_token_ms);
}

}  // namespace korvel::runtime::model::metadata
