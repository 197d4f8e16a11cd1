#include "korvel/memory/reranker/factory.hpp"

#include <map>
#include <mutex>
#include <string>

#include "korvel/host/enum.hpp"
#include "korvel/host/not_null.hpp"
#include "korvel/logging/base.hpp"
#include "korvel/memory/reranker/keyword.hpp"

namespace korvel::memory::reranker {

namespace {

struct Registry {
  std::mutex mutex;
  std::map<StrategyType, std::shared_ptr<MemoryReranker>> custom;
};

Registry& registry() {
  static Registry instance;
  return instance;
}

bool has_default(StrategyType strategy) {
  return strategy == StrategyType::KEYWORD || strategy == StrategyType::RECENT;
}

}  // namespace

std::shared_ptr<MemoryReranker> RerankerFactory::resolve(const MemoryPlan& plan, bool debug) {
  std::shared_ptr<MemoryReranker> chosen;
  {
    Registry& r = registry();
    const std::lock_guard lock(r.mutex);
    if (const auto it = r.custom.find(plan.strategy); it != r.custom.end()) chosen = it->second;
  }
  const char* source = "custom";
  if (!chosen) {
    source = has_default(plan.strategy) ? "default" : "fallback";
    chosen = std::make_shared<KeywordReranker>();
  }
  if (debug) {
    static const logging::Logger logger("memory.reranker.factory");
    logger.debug("reranker_factory_resolved", {{"strategy", to_string(plan.strategy)},
                                               {"reranker", std::string(chosen->type_name())},
                                               {"source", source}});
  }
  return chosen;
}

void RerankerFactory::register_(StrategyType strategy, std::shared_ptr<MemoryReranker> reranker) {
  host::not_null(reranker.get(), "reranker");
  Registry& r = registry();
  const std::lock_guard lock(r.mutex);
  r.custom.insert_or_assign(strategy, std::move(reranker));
}

void RerankerFactory::clear() {
  Registry& r = registry();
  const std::lock_guard lock(r.mutex);
  r.custom.clear();
}

}  // namespace korvel::memory::reranker
