#include "korvel/runtime/model/selection/default.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "korvel/runtime/model/contracts/errors.hpp"
#include "korvel/runtime/model/internal/message_tokens.hpp"

namespace korvel::runtime::model::selection {

namespace {

bool has_messages(const contracts::ModelRequest& request) {
  return request.messages && !request.messages->empty();
}

std::int64_t estimated_input_tokens(const contracts::ModelRequest& request) {
  return has_messages(request) ? internal::estimate_message_tokens(*request.messages) : 0;
}

}  // namespace

async::Task<SelectedModel> DefaultModelSelector::do_select(contracts::ModelCapability capability,
                                                           const std::vector<ModelPtr>& candidates,
                                                           const contracts::ModelRequest& request,
                                                           const Value& /*context*/) {
  std::vector<ModelPtr> filtered;
  for (const ModelPtr& candidate : candidates) {
    if (passes_constraints(*candidate, capability, request)) filtered.push_back(candidate);
  }
  if (filtered.empty()) {
    throw contracts::NoModelAvailableError(capability,
                                           static_cast<std::int64_t>(candidates.size()));
  }
  const std::string strategy(name());
  if (request.user_preference && !request.user_preference->empty()) {
    const std::string& preference = *request.user_preference;
    for (const ModelPtr& model : filtered) {
      if (model->name == preference || model->display_name == preference) {
        co_return SelectedModel{.model = model, .score = 100.0, .strategy = strategy};
      }
    }
  }
  // The first of the highest scores wins, which is what a stable sort by score would put first.
  ModelPtr best;
  double best_score = 0.0;
  for (const ModelPtr& model : filtered) {
    const double model_score = score(*model, request);
    if (!best || model_score > best_score) {
      best = model;
      best_score = model_score;
    }
  }
  co_return SelectedModel{.model = std::move(best), .score = best_score, .strategy = strategy};
}

bool DefaultModelSelector::passes_constraints(const contracts::ModelInfo& model,
                                              contracts::ModelCapability capability,
                                              const contracts::ModelRequest& request) const {
  if (model.deprecated) return false;
  if (std::find(model.capabilities.begin(), model.capabilities.end(), capability) ==
      model.capabilities.end()) {
    return false;
  }
  if (has_messages(request) && estimated_input_tokens(request) > model.context_window) {
    return false;
  }
  if (request.max_tokens && *request.max_tokens != 0 &&
      *request.max_tokens > model.max_output_tokens) {
    return false;
  }
  return true;
}

double DefaultModelSelector::score(const contracts::ModelInfo& model,
                                   const contracts::ModelRequest& request) const {
  double score = 100.0;
  const bool has_latency = model.avg_latency_ms && *model.avg_latency_ms != 0.0;
  if (model.pricing) score += std::max(0.0, 30.0 - 10.0 * model.pricing->prompt_rate);
  if (has_latency) score += std::max(0.0, 20.0 - *model.avg_latency_ms / 100.0);
  if (request.cost_budget && *request.cost_budget != 0.0 && model.pricing) {
    const double input = static_cast<double>(estimated_input_tokens(request));
    const double output = request.max_tokens && *request.max_tokens != 0
                              ? static_cast<double>(*request.max_tokens)
                              : 500.0;
    const double cost = input / 1000.0 * model.pricing->prompt_rate +
                        output / 1000.0 * model.pricing->completion_rate;
    if (cost > *request.cost_budget) score -= 50.0;
  }
  if (request.latency_target_ms && *request.latency_target_ms != 0.0 && has_latency &&
      *model.avg_latency_ms > *request.latency_target_ms) {
    score -= 30.0;
  }
  return score;
}

}  // namespace korvel::runtime::model::selection
