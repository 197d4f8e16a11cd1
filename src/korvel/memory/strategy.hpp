// The memory retrieval strategies, in one include.
//
// The first stage of memory retrieval: `KeywordStrategy` (composite relevance, the default),
// `SemanticStrategy` (embedding similarity), `HybridStrategy` (a blend of both), `RRFStrategy`
// (reciprocal rank fusion of both rankings), `RecentStrategy` (newest first) and
// `SummaryStrategy` (summaries first, keyword otherwise), all implementing `MemoryStrategy` over
// a `RetrievalRepository` (memory/strategy/base.hpp).
//
//   #include "korvel/memory/strategy.hpp"
//   korvel::memory::strategy::HybridStrategy hybrid(embedder);
//   auto hits = co_await hybrid.retrieve(plan, policy, repository);
#pragma once

#include "korvel/memory/strategy/base.hpp"
#include "korvel/memory/strategy/hybrid.hpp"
#include "korvel/memory/strategy/keyword.hpp"
#include "korvel/memory/strategy/recent.hpp"
#include "korvel/memory/strategy/rrf.hpp"
#include "korvel/memory/strategy/semantic.hpp"
#include "korvel/memory/strategy/summary.hpp"
