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

// How many results hold each query token, and which of them each result holds.
struct QueryCounts {
  std::vector<std::uint32_t> df;  // by query token
  std::vector<char> holds;        // result d holds query token t: holds[d * q + t]
  // Some token is held by one result only, which makes the rarest frequency 1.
  bool single_holder = false;
};

// The smallest document frequency of any token the results hold: a token counts once per
// result however often it occurs there.
std::size_t rarest_frequency(const std::vector<RetrievalResult>& results) {
  std::size_t bytes = 0;
  for (const auto& result : results) bytes += result.entry->content.size();
  // Most tokens of a short result list are distinct, so room for one per four bytes of content
  // (a short word and its blank) spares regrowing the table.
  TokenInterner ids;
  ids.reserve(bytes / 4, bytes);
  std::vector<std::uint32_t> df;
  std::vector<std::uint32_t> last_doc;
  df.reserve(bytes / 4);
  last_doc.reserve(bytes / 4);
  for (std::uint32_t d = 0; d < results.size(); ++d) {
    for_each_token(results[d].entry->content, [&](std::string_view token) {
      const TokenInterner::Id id = ids.intern(token);
      if (id == df.size()) {
        df.push_back(0);
        last_doc.push_back(NONE);
      }
      if (last_doc[id] != d) {
        ++df[id];
        last_doc[id] = d;
      }
    });
  }
  std::size_t rarest = std::numeric_limits<std::size_t>::max();
  for (std::uint32_t count : df) {
    if (count > 0) rarest = std::min<std::size_t>(rarest, count);
  }
  return rarest;
}

// The query tokens' counts. Only the query tokens and the first result's tokens are kept in the
// table; every other token is only looked up.
QueryCounts count_query_tokens(const std::vector<std::string>& query_tokens,
                               const std::vector<RetrievalResult>& results) {
  const std::size_t n = results.size();
  const std::size_t q = query_tokens.size();
  QueryCounts counts{.df = std::vector<std::uint32_t>(q, 0), .holds = std::vector<char>(n * q, 0)};
  TokenInterner ids;
  const std::string& first = results.front().entry->content;
  ids.reserve(q + first.size() / 4, first.size());
  for (const auto& token : query_tokens) ids.intern(token);
  for_each_token(first, [&](std::string_view token) {
    const TokenInterner::Id id = ids.intern(token);
    if (id < q) counts.holds[id] = 1;
  });
  // Whether each of the first result's other tokens is held by another result too.
  std::vector<char> elsewhere(ids.size(), 0);
  for (std::size_t d = 1; d < n; ++d) {
    // Plain pointers: a store through a char reference could alias the vectors' own fields, which
    // would be read again for every token.
    char* const holds = counts.holds.data() + d * q;
    char* const seen_elsewhere = elsewhere.data();
    const auto query_size = static_cast<TokenInterner::Id>(q);
    for_each_token(results[d].entry->content,
                   [&ids, holds, seen_elsewhere, query_size](std::string_view token) {
                     const TokenInterner::Id id = ids.find(token);
                     if (id < query_size) {
                       holds[id] = 1;
                     } else if (id != TokenInterner::NONE) {
                       seen_elsewhere[id] = 1;
                     }
                   });
  }
  for (std::size_t d = 0; d < n; ++d) {
    for (std::size_t t = 0; t < q; ++t) counts.df[t] += counts.holds[d * q + t];
  }
  counts.single_holder = std::find(elsewhere.begin() + static_cast<std::ptrdiff_t>(q),
                                   elsewhere.end(), 0) != elsewhere.end() ||
                         std::find(counts.df.begin(), counts.df.end(), 1) != counts.df.end();
  return counts;
}

void rescore(const std::string& query, std::vector<RetrievalResult>& results) {
  const std::vector<std::string> query_tokens = distinct_tokens(query);
  if (query_tokens.empty() || results.empty()) return;
  const std::size_t n = results.size();
  const std::size_t q = query_tokens.size();
  const QueryCounts counts = count_query_tokens(query_tokens, results);
  // A query term no result holds weighs as the rarest token that occurs, the largest idf. That
  // needs every token counted, unless some token is held by one result only.
  double max_idf = 1.0;
  if (std::find(counts.df.begin(), counts.df.end(), 0) != counts.df.end()) {
    const std::size_t rarest = counts.single_holder ? 1 : rarest_frequency(results);
    if (rarest != std::numeric_limits<std::size_t>::max()) max_idf = smoothed_idf(n, rarest);
  }
  std::vector<double> weights;
  weights.reserve(q);
  double denom = 0.0;
  for (std::size_t t = 0; t < q; ++t) {
    weights.push_back(counts.df[t] == 0 ? max_idf : smoothed_idf(n, counts.df[t]));
    denom += weights.back();
  }

  for (std::size_t d = 0; d < n; ++d) {
    double matched = 0.0;
    for (std::size_t t = 0; t < q; ++t) {
      if (counts.holds[d * q + t]) matched += weights[t];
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
