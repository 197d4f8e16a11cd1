#include "korvel/infrastructure/local_models/optional_pair_scorer.hpp"

#include <utility>

#include "korvel/async/to_thread.hpp"
#include "korvel/foundation/model_loading.hpp"

namespace korvel::infrastructure::local_models {

std::shared_ptr<PairScorer> load_optional_pair_scorer(const std::string& name,
                                                      const LocalModelSettings& settings,
                                                      std::string_view what) {
  if (!runtime_available()) return nullptr;
  return foundation::load_optional_model(
      [&](const foundation::ModelLoadOptions& load) {
        return load_pair_scorer(name, settings, load.device);
      },
      what);
}

LazyPairScorer::LazyPairScorer(std::string name, LocalModelSettings settings, std::string what)
    : name_(std::move(name)),
      settings_(std::move(settings)),
      what_(std::move(what)),
      settled_(false) {}

LazyPairScorer::LazyPairScorer(std::shared_ptr<PairScorer> model)
    : model_(std::move(model)), settled_(true) {}

async::Task<std::shared_ptr<PairScorer>> LazyPairScorer::get() {
  if (settled_) co_return model_;
  const async::LockGuard held = co_await loading_.scoped();
  if (settled_) co_return model_;
  // Opening the runtime and reading the model both block: neither runs on the loop.
  model_ = co_await async::to_thread([name = name_, settings = settings_, what = what_] {
    return load_optional_pair_scorer(name, settings, what);
  });
  settled_ = true;
  co_return model_;
}

}  // namespace korvel::infrastructure::local_models
