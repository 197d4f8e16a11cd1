// Choosing the catalogue model that serves one model call.
//
// The model runtime lists the catalogue's models for the request's capability and awaits its
// selector's `select`, which returns one of those very entries (or raises). A host plugs in its
// own rule by deriving from `ModelSelector`; `DefaultModelSelector` is the library's.
//
//   class CheapestFirst : public ModelSelector {
//    public:
//     std::string_view name() const override { return "cost"; }
//    protected:
//     async::Task<SelectedModel> do_select(ModelCapability capability,
//                                          const std::vector<ModelPtr>& candidates,
//                                          const ModelRequest& request,
//                                          const Value& context) override;
//   };
//   CheapestFirst selector;
//   SelectedModel chosen = co_await selector.select(ModelCapability::CHAT, candidates, request);
#pragma once

#include <boost/describe/class.hpp>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/host/value.hpp"
#include "korvel/runtime/model/contracts/capability.hpp"
#include "korvel/runtime/model/contracts/metadata.hpp"
#include "korvel/runtime/model/contracts/request.hpp"

namespace korvel::runtime::model::selection {

// A catalogue entry, shared with the catalogue.
using ModelPtr = std::shared_ptr<contracts::ModelInfo>;

// The outcome of a selection: the chosen candidate (the very entry passed in), the score that won
// it, and the `name` of the selector that chose.
struct SelectedModel {
  ModelPtr model{};
  double score = 0.0;
  std::string strategy = "default";

  bool operator==(const SelectedModel&) const = default;
};
BOOST_DESCRIBE_STRUCT(SelectedModel, (), (model, score, strategy))

class ModelSelector {
 public:
  virtual ~ModelSelector() = default;

  // One of `candidates` for a call of `request` needing `capability`; `context` is the caller's,
  // opaque. Changes neither the candidates nor the request. The arguments are read while the
  // selection runs: await the result at once. What it raises is the selector's own (the default
  // selector raises NoModelAvailableError).
  async::Task<SelectedModel> select(contracts::ModelCapability capability,
                                    const std::vector<ModelPtr>& candidates,
                                    const contracts::ModelRequest& request,
                                    const Value& context = nullptr) {
    return do_select(capability, candidates, request, context);
  }

  // The selector's name, by convention a `ModelSelectionStrategy` value; it becomes
  // `SelectedModel::strategy`.
  virtual std::string_view name() const = 0;

 protected:
  virtual async::Task<SelectedModel> do_select(contracts::ModelCapability capability,
                                               const std::vector<ModelPtr>& candidates,
                                               const contracts::ModelRequest& request,
                                               const Value& context) = 0;
};

}  // namespace korvel::runtime::model::selection
