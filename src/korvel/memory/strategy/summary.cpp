#include "korvel/memory/strategy/summary.hpp"

#include <algorithm>

#include "korvel/memory/strategy/internal/newest_first.hpp"
#include "korvel/memory/strategy/internal/plan_reading.hpp"

namespace korvel::memory::strategy {

namespace {

// The caller's scope (tenant, user, age, cap) narrowed to summaries; the caller's own type
// lists do not carry over.
MemoryPolicy summary_policy(const MemoryPolicy& policy) {
  return {.allowed_types = {MemoryType::SUMMARY},
          .max_age = policy.max_age,
          .top_k = policy.top_k,
          .tenant = policy.tenant,
          .allowed_tenants = policy.allowed_tenants,
          .user = policy.user};
}

}  // namespace

async::Task<std::vector<RetrievalResult>> SummaryStrategy::retrieve(
    const MemoryPlan& plan, const MemoryPolicy& policy, RetrievalRepository& repository) {
  const auto bound = internal::checked_bound(plan.top_k, "top_k");
  const bool plan_asks_summaries =
      plan.types.empty() ||
      std::find(plan.types.begin(), plan.types.end(), MemoryType::SUMMARY) != plan.types.end();
  std::vector<backend::RecordRef> summaries;
  if (plan_asks_summaries && policy.is_type_allowed(MemoryType::SUMMARY)) {
    // Repositories may take their types from the plan alone, so the plan is narrowed too and
    // whatever else comes back is not ranked as a summary.
    MemoryPlan summary_plan = plan;
    summary_plan.types = {MemoryType::SUMMARY};
    const auto found = co_await repository.find(summary_plan, summary_policy(policy));
    std::copy_if(found.begin(), found.end(), std::back_inserter(summaries),
                 [](const auto& r) { return r->memory_type == MemoryType::SUMMARY; });
  }
  if (summaries.empty()) co_return co_await fallback_.retrieve(plan, policy, repository);

  internal::sort_newest_first(summaries);
  internal::cut(summaries, bound);
  std::vector<RetrievalResult> results;
  results.reserve(summaries.size());
  for (const auto& record : summaries) {
    results.push_back(
        {.entry = record, .score = 1.0, .strategy = plan.strategy, .breakdown = {.total = 1.0}});
  }
  co_return results;
}

}  // namespace korvel::memory::strategy
