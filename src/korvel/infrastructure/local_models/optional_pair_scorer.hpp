// Pair scorers that their users can do without: the rerankers that fall back to word overlap
// when no local model is at hand.
//
// `load_optional_pair_scorer` loads one now (blocking); `LazyPairScorer` loads one on a worker
// thread at first need, once, and keeps the outcome for its life.
//
//   LazyPairScorer scorer("ms-marco-mini", {.models_dir = "/srv/models"}, "my reranker");
//   std::shared_ptr<PairScorer> model = co_await scorer.get();   // loads on first call
//   if (!model) { /* score by word overlap */ }
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "korvel/async/lock.hpp"
#include "korvel/async/task.hpp"
#include "korvel/infrastructure/local_models/text_encoder.hpp"

namespace korvel::infrastructure::local_models {

// The pair scorer `name`, or null: when the local model runtime is not available (nothing is
// logged), or when the model fails to load on the default device and on the CPU (the model
// loader logs why, naming the model by `what`). Blocking.
std::shared_ptr<PairScorer> load_optional_pair_scorer(const std::string& name,
                                                      const LocalModelSettings& settings,
                                                      std::string_view what);

// Not thread-safe: used on the loop thread.
class LazyPairScorer {
 public:
  // Loads nothing yet.
  LazyPairScorer(std::string name, LocalModelSettings settings, std::string what);
  // A ready model: `get` answers it, nothing is loaded and the runtime is never asked.
  explicit LazyPairScorer(std::shared_ptr<PairScorer> model);

  // The model, loaded through `load_optional_pair_scorer` on a worker thread at the first call;
  // null for good when it could not be had. Overlapping first calls load once; a load cut short
  // by a cancelled caller is tried again by the next call.
  async::Task<std::shared_ptr<PairScorer>> get();
  // The model as far as it is known: null before the first load and when it could not be had.
  const std::shared_ptr<PairScorer>& loaded() const noexcept { return model_; }

 private:
  std::string name_;
  LocalModelSettings settings_;
  std::string what_;
  std::shared_ptr<PairScorer> model_;
  bool settled_;         // the model is given, loaded or known to be unavailable
  async::Lock loading_;  // one load at a time when first calls overlap
};

}  // namespace korvel::infrastructure::local_models
