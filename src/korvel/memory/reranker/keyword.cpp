#include "korvel/memory/reranker/keyword.hpp"

#include <algorithm>
#include <functional>
#include <limits>
#include <string_view>

#include "korvel/memory/internal/ranking.hpp"
#include "korvel/memory/text.hpp"

namespace korvel::memory::reranker {

namespace {

constexpr std::size_t NONE = std::numeric_limits<std::size_t>::max();

// Per-token counts of one call in an open-addressing table over views of the call's tokens: no
// allocation per distinct token, which dominated the cost of small result lists.
class TokenTable {
 public:
  struct Slot {
    std::string_view token{};
    bool used = false;
    std::size_t df = 0;           // documents holding the token
    std::size_t last_doc = NONE;  // the last document counted
    std::size_t query_position = NONE;
  };

  explicit TokenTable(std::size_t tokens) {
    std::size_t size = 16;
    while (size < 2 * tokens) size <<= 1;
    slots_.resize(size);
  }

  // The token's slot, claimed on first sight; `token` must outlive the table.
  Slot& at(std::string_view token) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = std::hash<std::string_view>{}(token)&mask;
    while (slots_[i].used && slots_[i].token != token) i = (i + 1) & mask;
    Slot& slot = slots_[i];
    if (!slot.used) {
      slot.used = true;
      slot.token = token;
    }
    return slot;
  }
  const std::vector<Slot>& slots() const noexcept { return slots_; }

 private:
  std::vector<Slot> slots_;
};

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
  std::vector<std::vector<std::string>> docs;
  docs.reserve(n);
  std::size_t token_count = 0;
  for (const auto& result : results) {
    docs.push_back(tokenize(result.entry.content));
    token_count += docs.back().size();
  }

  // Document frequencies in one pass: a token counts once per document however often it occurs.
  // Only the query tokens' idf and the largest idf (that of the rarest token) are needed.
  TokenTable table(token_count + query_tokens.size());
  for (std::size_t t = 0; t < query_tokens.size(); ++t)
    table.at(query_tokens[t]).query_position = t;
  std::vector<char> holds(n * query_tokens.size(), 0);
  for (std::size_t d = 0; d < n; ++d) {
    for (const std::string& token : docs[d]) {
      TokenTable::Slot& slot = table.at(token);
      if (slot.last_doc != d) {
        ++slot.df;
        slot.last_doc = d;
      }
      if (slot.query_position != NONE) holds[d * query_tokens.size() + slot.query_position] = 1;
    }
  }
  std::size_t rarest = NONE;
  for (const auto& slot : table.slots()) {
    if (slot.df > 0) rarest = std::min(rarest, slot.df);
  }
  const double max_idf = rarest == NONE ? 1.0 : smoothed_idf(n, rarest);
  // A query term no result holds weighs as the rarest one that occurs.
  std::vector<double> weights;
  weights.reserve(query_tokens.size());
  double denom = 0.0;
  for (const auto& token : query_tokens) {
    const std::size_t df = table.at(token).df;
    weights.push_back(df == 0 ? max_idf : smoothed_idf(n, df));
    denom += weights.back();
  }

  for (std::size_t d = 0; d < n; ++d) {
    double matched = 0.0;
    for (std::size_t t = 0; t < query_tokens.size(); ++t) {
      if (holds[d * query_tokens.size() + t]) matched += weights[t];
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
