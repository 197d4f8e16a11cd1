// A retrieval repository over a storage backend, for the strategy tests and benchmarks.
//
// It reads as the memory read repository does: `find` by the policy's tenant and the plan's
// types and time bounds (the user pushed down where the backend takes one, else filtered here),
// `find_candidates` through the backend's light candidates, and `search_semantic` through the
// backend's vector search only when nothing but the tenant (and a pushed-down user) narrows the
// request.
#pragma once

#include <algorithm>
#include <memory>
#include <set>

#include "korvel/host/enum.hpp"
#include "korvel/memory/backend/contract.hpp"
#include "korvel/memory/strategy/base.hpp"

namespace korvel::memory::testing {

class BackendRetrievalRepository : public strategy::RetrievalRepository {
 public:
  explicit BackendRetrievalRepository(std::shared_ptr<backend::MemoryBackend> backend,
                                      bool offer_candidates = true)
      : backend_(std::move(backend)), offer_candidates_(offer_candidates) {}

  int find_calls = 0;
  int candidate_calls = 0;
  int search_calls = 0;
  int hydrated = 0;  // full records built from light candidates

  async::Task<std::vector<backend::RecordRef>> find(const MemoryPlan& plan,
                                                    const MemoryPolicy& policy) override {
    ++find_calls;
    auto records = co_await backend_->query(options(plan, policy));
    if (!policy.user || backend_->query_takes_user()) co_return records;
    std::erase_if(records, [&](const auto& r) { return r->user_id != *policy.user; });
    co_return records;
  }

  bool offers_find_candidates() const override { return offer_candidates_; }

  async::Task<std::vector<ScoringCandidate>> find_candidates(const MemoryPlan& plan,
                                                             const MemoryPolicy& policy) override {
    ++candidate_calls;
    auto candidates = co_await backend_->query_candidates(options(plan, policy));
    for (auto& candidate : candidates) {
      candidate.hydrate = [this, build = std::move(candidate.hydrate)] {
        ++hydrated;
        return build();
      };
    }
    co_return candidates;
  }

  // The backend's batch of candidate views when candidates are offered, else `find`'s records.
  async::Task<std::unique_ptr<CandidateRows>> find_candidate_rows(
      const MemoryPlan& plan, const MemoryPolicy& policy) override {
    if (!offer_candidates_)
      co_return co_await RetrievalRepository::find_candidate_rows(plan, policy);
    ++candidate_calls;
    co_return std::make_unique<CountedRows>(
        co_await backend_->query_candidate_rows(options(plan, policy)), hydrated);
  }

  async::Task<std::optional<std::vector<backend::RecordRef>>> search_semantic(
      std::vector<double> embedding, const MemoryPlan& plan, const MemoryPolicy& policy) override {
    if (!backend_->supports_vector_search() || narrowed(plan, policy)) co_return std::nullopt;
    ++search_calls;
    const std::int64_t limit =
        plan.fetch_k.value_or(0) > 0 ? *plan.fetch_k : plan.top_k.value_or(10);
    co_return co_await backend_->search(std::move(embedding), {.tenant = policy.tenant,
                                                               .limit = limit,
                                                               .score_threshold = plan.min_score,
                                                               .user = policy.user});
  }

 private:
  // A batch that counts the records taken from it.
  class CountedRows final : public CandidateRows {
   public:
    CountedRows(std::unique_ptr<CandidateRows> rows, int& taken)
        : rows_(std::move(rows)), taken_(taken) {}
    std::span<const Scorable> views() const noexcept override { return rows_->views(); }
    SharedRecord record(std::size_t i) const override {
      ++taken_;
      return rows_->record(i);
    }

   private:
    std::unique_ptr<CandidateRows> rows_;
    int& taken_;
  };

  backend::QueryOptions options(const MemoryPlan& plan, const MemoryPolicy& policy) const {
    return {.tenant = policy.tenant,
            .types = plan.types,
            .after = plan.temporal.after,
            .before = plan.temporal.before,
            .within_days = plan.temporal.within_days,
            .user = backend_->query_takes_user() ? policy.user : std::nullopt};
  }

  // Vector search takes a tenant, a limit, a threshold and a user, nothing else.
  bool narrowed(const MemoryPlan& plan, const MemoryPolicy& policy) const {
    if (policy.user && !backend_->search_takes_user()) return true;
    const std::set<MemoryType> types(plan.types.begin(), plan.types.end());
    if (!plan.types.empty() && types.size() < host::members<MemoryType>().size()) return true;
    if (plan.temporal.after || plan.temporal.before || plan.temporal.within_days.value_or(0) != 0)
      return true;
    return !policy.allowed_types.empty() || !policy.excluded_types.empty() ||
           policy.max_age.value_or(0) != 0;
  }

  std::shared_ptr<backend::MemoryBackend> backend_;
  bool offer_candidates_;
};

}  // namespace korvel::memory::testing
