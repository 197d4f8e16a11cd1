// What the RAG rerankers share: the checks of their arguments and the cut to `top_k`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "korvel/interfaces/rag/adapter.hpp"

namespace korvel::interfaces::rag::internal {

// How many of `count` candidates a cut to `top_k` keeps. ValueError "top_k must be
// non-negative, got <n>" for a negative `top_k`.
std::size_t kept_count(std::int64_t top_k, std::size_t count);

// TypeError "candidate must not be null" when one of `candidates` is null.
void check_candidates(const std::vector<CandidatePtr>& candidates);

}  // namespace korvel::interfaces::rag::internal
