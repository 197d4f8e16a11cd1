#include "korvel/runtime/planning/retrieval/rules.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "korvel/host/errors.hpp"
#include "korvel/runtime/planning/internal/slice.hpp"

namespace korvel::runtime::planning::retrieval {
namespace {

struct DefaultProvider {
  std::string_view id;
  std::int64_t top_k;
  double timeout_ms;
};
constexpr std::array<DefaultProvider, 3> DEFAULT_PROVIDERS{{
    {"knowledge", 5, 10000.0},
    {"memory", 3, 8000.0},
    {"web", 5, 12000.0},
}};
constexpr std::int64_t TOP_K_PER_PROVIDER = 5;
constexpr double TIMEOUT_MARGIN_MS = 5000.0;
constexpr std::int64_t PLAN_BUDGET = 4000;

bool names(const std::optional<std::vector<std::string>>& ids, std::string_view id) {
  return std::find(ids->begin(), ids->end(), id) != ids->end();
}

std::vector<const DefaultProvider*> select_providers(const SourceSelectionPolicy& policy) {
  std::vector<const DefaultProvider*> chosen;
  const bool restricted = policy.allowed_providers && !policy.allowed_providers->empty();
  const bool blocking = policy.blocked_providers && !policy.blocked_providers->empty();
  for (const DefaultProvider& provider : DEFAULT_PROVIDERS) {
    if (restricted && !names(policy.allowed_providers, provider.id)) continue;
    if (blocking && names(policy.blocked_providers, provider.id)) continue;
    chosen.push_back(&provider);
  }
  internal::keep_first(chosen, policy.max_providers);
  return chosen;
}

std::int64_t plan_top_k(std::int64_t max_providers) {
  std::int64_t top_k = 0;
  if (__builtin_mul_overflow(max_providers, TOP_K_PER_PROVIDER, &top_k)) {
    throw ValueError(fmt::format("max_providers is out of range: {}", max_providers));
  }
  return top_k;
}

RetrievalExecutionPlan rule_plan(const query::QueryPlan& query_plan,
                                 const SourceSelectionPolicy& policy) {
  const std::vector<const DefaultProvider*> chosen = select_providers(policy);
  RetrievalExecutionPlan plan{.fusion = chosen.size() <= 1 ? "none" : "rrf",
                              .top_k = plan_top_k(policy.max_providers),
                              .timeout_ms = TIMEOUT_MARGIN_MS,
                              .budget = PLAN_BUDGET,
                              .metadata = Value{{"intent", query_plan.intent.value()}}};
  for (const DefaultProvider* provider : chosen) {
    std::string id(provider->id);
    const std::int64_t* top_k = policy.provider_top_k.get(id);
    plan.timeout_ms += provider->timeout_ms;
    ProviderPlan provider_plan{.provider_id = id,
                               .query = query_plan.rewritten,
                               .top_k = top_k != nullptr ? *top_k : provider->top_k,
                               .timeout_ms = provider->timeout_ms};
    plan.providers.insert_or_assign(std::move(id), std::move(provider_plan));
  }
  return plan;
}

}  // namespace

async::Task<RetrievalExecutionPlan> RuleRetrievalPlanner::do_plan(
    query::QueryPlan plan, std::optional<SourceSelectionPolicy> policy) {
  co_return rule_plan(plan, policy ? *policy : SourceSelectionPolicy{});
}

}  // namespace korvel::runtime::planning::retrieval
