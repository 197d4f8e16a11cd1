#include "korvel/interfaces/rag/internal/ranking.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "korvel/host/errors.hpp"
#include "korvel/host/not_null.hpp"

namespace korvel::interfaces::rag::internal {

std::size_t kept_count(std::int64_t top_k, std::size_t count) {
  if (top_k < 0) throw ValueError(fmt::format("top_k must be non-negative, got {}", top_k));
  return std::min(count, static_cast<std::size_t>(top_k));
}

void check_candidates(const std::vector<CandidatePtr>& candidates) {
  for (const CandidatePtr& candidate : candidates) host::not_null(candidate.get(), "candidate");
}

}  // namespace korvel::interfaces::rag::internal
