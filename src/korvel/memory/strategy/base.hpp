// The first stage of memory retrieval: what every retrieval strategy reads from and implements.
//
// A `MemoryStrategy` turns a plan (what to look for) and a policy (under which restrictions) into
// scored results, best first, reading stored records only through a `RetrievalRepository`. The
// policy is the repository's business: strategies hand it on and filter nothing themselves.
// Every result is labelled with the plan's own strategy and carries a full record.
//
// Plans, policies and repositories are taken by reference: callers await `retrieve` (and a
// strategy awaits each repository operation) at once, while the arguments are alive.
//
//   KeywordStrategy strategy;
//   std::vector<RetrievalResult> hits = co_await strategy.retrieve(plan, policy, repository);
#pragma once

#include <optional>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/memory/backend/contract.hpp"
#include "korvel/memory/candidate.hpp"
#include "korvel/memory/candidate_rows.hpp"
#include "korvel/memory/plan.hpp"
#include "korvel/memory/policy.hpp"
#include "korvel/memory/retrieval.hpp"
#include "korvel/memory/text.hpp"

namespace korvel::memory::strategy {

// The store a strategy reads. Implementations apply the policy (tenant, user, types) and the
// plan's types and time bounds; strategies add no filter of their own.
class RetrievalRepository {
 public:
  virtual ~RetrievalRepository() = default;

  // The records held for the plan under the policy, in the repository's order.
  virtual async::Task<std::vector<backend::RecordRef>> find(const MemoryPlan& plan,
                                                            const MemoryPolicy& policy) = 0;
  // The vector hits for `embedding`, best first (possibly none), or an empty optional when the
  // repository has no vector search for this request; strategies then read with `find`.
  virtual async::Task<std::optional<std::vector<backend::RecordRef>>> search_semantic(
      std::vector<double> embedding, const MemoryPlan& plan, const MemoryPolicy& policy) = 0;

  // Whether `find_candidates` is offered.
  virtual bool offers_find_candidates() const { return false; }
  // The selection of `find` as light candidates that build their full record on demand.
  // Default: NotImplementedError (check `offers_find_candidates` first).
  virtual async::Task<std::vector<ScoringCandidate>> find_candidates(const MemoryPlan& plan,
                                                                     const MemoryPolicy& policy);
  // The selection of `find` as one batch of scoring views. Default: `find_candidates` where
  // offered, else `find`'s records.
  virtual async::Task<std::unique_ptr<CandidateRows>> find_candidate_rows(
      const MemoryPlan& plan, const MemoryPolicy& policy);
};

// A first-stage retrieval strategy. A strategy keeps no per-call state beyond the fitted corpus
// statistics of its own scorer, which it fits and uses with no suspension in between, so one
// instance may serve concurrent calls on one loop. Errors of the repository, the embedder or the
// scorer reach the caller unchanged; a negative `top_k` or `fetch_k` that bounds the results is
// a ValueError.
class MemoryStrategy {
 public:
  virtual ~MemoryStrategy() = default;

  // The scored results, best first, at most the plan's bound (see each strategy).
  virtual async::Task<std::vector<RetrievalResult>> retrieve(const MemoryPlan& plan,
                                                             const MemoryPolicy& policy,
                                                             RetrievalRepository& repository) = 0;
};

// The query vector strategies compare records with (empty: none usable).
using memory::embed_query;

}  // namespace korvel::memory::strategy
