// The library's model selector: filter by constraints, honour a preference, else rank by score.
//
// A candidate is dropped when it is deprecated, lacks the capability, has too small a context
// window for the request's messages (one token per four characters of each message, rounded
// down) or too small an output limit for `max_tokens`. Of the rest, the first whose name or
// display name equals the request's `user_preference` wins with score 100.0; otherwise each is
// scored and the highest wins, the earlier candidate on a tie:
//
//   - 100 to start with;
//   - plus max(0, 30 - 10 * prompt rate) when the model is priced;
//   - plus max(0, 20 - average latency / 100) when a latency has been measured;
//   - minus 50 when the request's cost budget is below the estimated cost of the call;
//   - minus 30 when the measured latency is above the request's latency target.
//
// The estimated cost prices the estimated input tokens and `max_tokens` (500 when unset) of
// output at the model's rates per thousand tokens. Unset or zero request fields switch their rule
// off.
//
//   DefaultModelSelector selector;
//   SelectedModel chosen = co_await selector.select(ModelCapability::CHAT, candidates, request);
//   chosen.strategy;   // "default"
#pragma once

#include <string_view>
#include <vector>

#include "korvel/runtime/model/selection/selector.hpp"

namespace korvel::runtime::model::selection {

// Stateless; one instance serves any number of concurrent selections.
class DefaultModelSelector : public ModelSelector {
 public:
  std::string_view name() const override { return "default"; }

 protected:
  // Raises NoModelAvailableError (capability text, number of candidates before filtering) when
  // no candidate passes `passes_constraints`. Never suspends.
  async::Task<SelectedModel> do_select(contracts::ModelCapability capability,
                                       const std::vector<ModelPtr>& candidates,
                                       const contracts::ModelRequest& request,
                                       const Value& context) override;

  // Whether `model` can serve `request` for `capability`.
  virtual bool passes_constraints(const contracts::ModelInfo& model,
                                  contracts::ModelCapability capability,
                                  const contracts::ModelRequest& request) const;
  // The rank of `model` for `request`; higher is better.
  virtual double score(const contracts::ModelInfo& model,
                       const contracts::ModelRequest& request) const;
};

}  // namespace korvel::runtime::model::selection
