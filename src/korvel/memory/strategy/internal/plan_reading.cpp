#include "korvel/memory/strategy/internal/plan_reading.hpp"

#include <fmt/format.h>

#include "korvel/host/errors.hpp"
#include "korvel/host/value.hpp"

namespace korvel::memory::strategy::internal {

std::optional<std::size_t> checked_bound(std::optional<std::int64_t> value,
                                         std::string_view field) {
  if (!value) return std::nullopt;
  if (*value < 0) {
    throw ValueError(fmt::format("{} must not be negative, got {}: it bounds the number of results",
                                 field, *value));
  }
  return static_cast<std::size_t>(*value);
}

std::optional<std::size_t> checked_effective_k(const MemoryPlan& plan) {
  return checked_bound(plan.effective_k(), plan.fetch_k ? "fetch_k" : "top_k");
}

std::optional<ScoringPolicy> learned_policy(const MemoryPlan& plan) {
  if (!plan.metadata.is_object()) return std::nullopt;
  const auto it = plan.metadata.find("scoring_policy");
  if (it == plan.metadata.end() || !truthy(*it)) return std::nullopt;
  return ScoringPolicy::from_config(*it);
}

}  // namespace korvel::memory::strategy::internal
