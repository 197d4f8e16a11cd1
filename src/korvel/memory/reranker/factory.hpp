// Chooses a reranker for a plan's strategy: a registered one, else the default for the strategy,
// else a keyword reranker.
//
// Registrations are process-wide and shared by every caller; default and fallback rerankers are
// made anew on each call and owned by the caller. With `debug`, each resolution logs the event
// "reranker_factory_resolved" (strategy, reranker, source) on "memory.reranker.factory".
//
//   RerankerFactory::register_(StrategyType::SEMANTIC, std::make_shared<EmbeddingReranker>(e));
//   std::shared_ptr<MemoryReranker> reranker = RerankerFactory::resolve(plan, true);
//   RerankerFactory::clear();
#pragma once

#include <memory>

#include "korvel/memory/plan.hpp"
#include "korvel/memory/reranker/base.hpp"

namespace korvel::memory::reranker {

class RerankerFactory {
 public:
  // The reranker registered for the plan's strategy (the same instance every time; source
  // "custom"), else a new default one (KEYWORD and RECENT: a KeywordReranker; source
  // "default"), else a new KeywordReranker (source "fallback").
  static std::shared_ptr<MemoryReranker> resolve(const MemoryPlan& plan, bool debug = false);
  // Registers `reranker` for `strategy`, replacing an earlier registration. TypeError for a null
  // `reranker` (the earlier registration stays).
  static void register_(StrategyType strategy, std::shared_ptr<MemoryReranker> reranker);
  // Removes every registration.
  static void clear();
};

}  // namespace korvel::memory::reranker
