#include "korvel/memory/reranker/keyword.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korvel/memory/internal/ranking.hpp"
#include "korvel/memory/text.hpp"

namespace korvel::memory::reranker {

namespace {

constexpr std::uint32_t NONE = std::numeric_limits<std::uint32_t>::max();

// The query's distinct tokens, in order of first appearance.
std::vector<std::string> distinct_tokens(const std::string& text) {
  std::vector<std::string> tokens;
  for (auto& token : tokenize(text)) {
    if (std::find(tokens.begin(), tokens.end(), token) == tokens.end()) {
      tokens.push_back(std::move(token));
    }
  }
  return tokens;
}

void rescore(const std::string& query, std::vector<RetrievalResult>& results) {
  const std::vector<std::string> query_tokens = distinct_tokens(query);
  if (query_tokens.empty() || results.empty()) return;
  const std::size_t n = results.size();
  const std::size_t q = query_tokens.size();

  // Document frequencies in one pass: a token counts once per document however often it occurs.
  // Only the query tokens' idf and the largest idf (that of the rarest token) are needed. The
  // query tokens are numbered first, so a result holds query token t when it meets number t.
  // Most tokens of a short result list are distinct, so room for one per four bytes of content
  // (a short word and its blank) spares regrowing the table.
  std::size_t bytes = 0;
  for (const auto& result : results) bytes += result.entry.content.size();
  TokenInterner ids;
  ids.reserve(q + bytes / 4, bytes);
  for (const auto& token : query_tokens) ids.intern(token);
  std::vector<std::uint32_t> df(q, 0);
  std::vector<std::uint32_t> last_doc(q, NONE);
  df.reserve(q + bytes / 4);
  last_doc.reserve(q + bytes / 4);
  std::vector<char> holds(n * q, 0);
  for (std::uint32_t d = 0; d < n; ++d) {
    for_each_token(results[d].entry.content, [&](std::string_view token) {
      const TokenInterner::Id id = ids.intern(token);
      if (id == df.size()) {
        df.push_back(0);
        last_doc.push_back(NONE);
      }
      if (last_doc[id] != d) {
        ++df[id];
        last_doc[id] = d;
      }
      if (id < q) holds[d * q + id] = 1;
    });
  }
  std::size_t rarest = std::numeric_limits<std::size_t>::max();
  for (std::uint32_t count : df) {
    if (count > 0) rarest = std::min<std::size_t>(rarest, count);
  }
  const double max_idf =
      rarest == std::numeric_limits<std::size_t>::max() ? 1.0 : smoothed_idf(n, rarest);
  // A query term no result holds weighs as the rarest one that occurs.
  std::vector<double> weights;
  weights.reserve(q);
  double denom = 0.0;
  for (std::size_t t = 0; t < q; ++t) {
    weights.push_back(df[t] == 0 ? max_idf : smoothed_idf(n, df[t]));
    denom += weights.back();
  }

  for (std::size_t d = 0; d < n; ++d) {
    double matched = 0.0;
    for (std::size_t t = 0; t < q; ++t) {
      if (holds[d * q + t]) matched += weights[t];
    }
    const double score = matched / denom;
    RetrievalResult& result = results[d];
    result.score = score;
    result.breakdown = {.keyword = score, .embedding = result.breakdown.embedding, .total = score};
  }
  memory::internal::sort_by_score_then_time(results);
}

}  // namespace

async::Task<std::vector<RetrievalResult>> KeywordReranker::rerank(
    std::string query, std::vector<RetrievalResult> results) {
  rescore(query, results);
  co_return results;
}

}  // namespace korvel::memory::reranker
