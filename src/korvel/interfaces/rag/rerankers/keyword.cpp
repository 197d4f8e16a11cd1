#include "korvel/interfaces/rag/rerankers/keyword.hpp"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <numeric>
#include <utility>

#include "korvel/interfaces/rag/internal/ranking.hpp"
#include "korvel/memory/internal/ranking.hpp"
#include "korvel/memory/text.hpp"

namespace korvel::interfaces::rag {

namespace {

using memory::TokenInterner;
using Id = TokenInterner::Id;

// Document frequencies of every token of the candidates, counted once per candidate, and which
// query tokens each candidate holds. Query tokens are interned first, so their ids are 0..q-1
// in order of first appearance: the query's distinct tokens, numbered as the ranking needs.
struct TokenCounts {
  TokenInterner ids;
  std::size_t query_tokens = 0;
  std::vector<std::uint32_t> frequency;  // per token id: candidates holding it
  std::vector<std::uint32_t> last_seen;  // per token id: 1 + the last candidate counted
  std::vector<char> covered;             // candidate-major: holds query token j

  TokenCounts(std::string_view query, const std::vector<CandidatePtr>& candidates) {
    // Room for a distinct token every few bytes: the table then never regrows while counting,
    // which otherwise cost a fifth of the call.
    std::size_t bytes = query.size();
    for (const CandidatePtr& candidate : candidates) bytes += candidate->content.size();
    ids.reserve(bytes / 6 + 16, bytes);
    frequency.reserve(bytes / 6 + 16);
    last_seen.reserve(bytes / 6 + 16);
    memory::for_each_token(query, [&](std::string_view token) { ids.intern(token); });
    query_tokens = ids.size();
    frequency.assign(query_tokens, 0);
    last_seen.assign(query_tokens, 0);
    covered.assign(candidates.size() * query_tokens, 0);
    for (std::size_t at = 0; at < candidates.size(); ++at) {
      const auto stamp = static_cast<std::uint32_t>(at + 1);
      char* holds = covered.data() + at * query_tokens;
      memory::for_each_token(candidates[at]->content, [&](std::string_view token) {
        const Id id = ids.intern(token);
        if (id >= frequency.size()) {
          frequency.push_back(0);
          last_seen.push_back(0);
        }
        if (last_seen[id] == stamp) return;
        last_seen[id] = stamp;
        ++frequency[id];
        if (id < query_tokens) holds[id] = 1;
      });
    }
  }

  // The largest weight of any candidate token: the weight of the rarest one. 1.0 when the
  // candidates hold no token.
  double max_weight(std::size_t documents) const {
    std::uint32_t rarest = std::numeric_limits<std::uint32_t>::max();
    for (const std::uint32_t count : frequency) {
      if (count != 0) rarest = std::min(rarest, count);
    }
    return rarest == std::numeric_limits<std::uint32_t>::max()
               ? 1.0
               : memory::smoothed_idf(documents, rarest);
  }
};

}  // namespace

std::vector<double> KeywordReranker::keyword_scores(std::string_view query,
                                                    const std::vector<CandidatePtr>& candidates) {
  const TokenCounts counts(query, candidates);
  const std::size_t n = candidates.size();
  const std::size_t q = counts.query_tokens;
  const double fallback = counts.max_weight(n);
  std::vector<double> weights(q);
  double total = 0.0;
  for (std::size_t j = 0; j < q; ++j) {
    weights[j] = counts.frequency[j] == 0 ? fallback : memory::smoothed_idf(n, counts.frequency[j]);
    total += weights[j];
  }
  std::vector<double> scores(n, 0.0);
  if (total == 0.0) return scores;
  for (std::size_t at = 0; at < n; ++at) {
    const char* holds = counts.covered.data() + at * q;
    double found = 0.0;
    for (std::size_t j = 0; j < q; ++j) {
      if (holds[j]) found += weights[j];
    }
    scores[at] = found / total;
  }
  return scores;
}

async::Task<std::vector<CandidatePtr>> KeywordReranker::rerank(std::string query,
                                                               std::vector<CandidatePtr> candidates,
                                                               std::int64_t top_k) {
  const std::size_t kept = internal::kept_count(top_k, candidates.size());
  internal::check_candidates(candidates);
  if (candidates.empty()) co_return candidates;
  const std::vector<double> scores = keyword_scores(query, candidates);
  std::vector<std::size_t> order(candidates.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Keyword score first, then the candidate's own score; a NaN own score ranks last among equal
  // keyword scores, so the comparison stays a strict weak ordering.
  const auto before = [&](std::size_t a, std::size_t b) {
    if (scores[a] != scores[b]) return scores[a] > scores[b];
    return memory::internal::ranks_before(candidates[a]->score, candidates[b]->score);
  };
  std::stable_sort(order.begin(), order.end(), before);
  std::vector<CandidatePtr> best;
  best.reserve(kept);
  for (std::size_t at = 0; at < kept; ++at) best.push_back(std::move(candidates[order[at]]));
  co_return best;
}

}  // namespace korvel::interfaces::rag
