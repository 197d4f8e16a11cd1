#include "korvel/memory/reranker/keyword.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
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

// Per-token counts of one call in an open-addressing table over views of the call's tokens: no
// allocation per distinct token, which dominated the cost of small result lists.
class TokenTable {
 public:
  struct Slot {
    std::string_view token{};
    std::uint32_t df = 0;           // documents holding the token
    std::uint32_t last_doc = NONE;  // the last document counted
    std::uint32_t query_position = NONE;
    bool used = false;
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

// The tokens of every result's content, as views of one buffer: no string per token.
struct ResultTokens {
  std::string chars;
  std::vector<std::string_view> tokens;
  std::vector<std::size_t> doc_end;  // doc d holds tokens [doc_end[d - 1], doc_end[d])
};

void collect_tokens(const std::vector<RetrievalResult>& results, ResultTokens& out) {
  std::vector<std::pair<std::size_t, std::size_t>> spans;  // offset and size in `chars`
  std::size_t bytes = 0;
  for (const auto& result : results) bytes += result.entry.content.size();
  out.chars.reserve(bytes);  // lower-casing rarely lengthens a text; growing stays safe
  spans.reserve(bytes / 2);  // a token and what ends it take at least two bytes
  for (const auto& result : results) {
    for_each_token(result.entry.content, [&](std::string_view token) {
      spans.emplace_back(out.chars.size(), token.size());
      out.chars.append(token);
    });
    out.doc_end.push_back(spans.size());
  }
  out.tokens.reserve(spans.size());
  for (const auto& [offset, size] : spans) {
    out.tokens.push_back(std::string_view(out.chars).substr(offset, size));
  }
}

void rescore(const std::string& query, std::vector<RetrievalResult>& results) {
  const std::vector<std::string> query_tokens = distinct_tokens(query);
  if (query_tokens.empty() || results.empty()) return;
  const std::size_t n = results.size();
  ResultTokens docs;
  collect_tokens(results, docs);

  // Document frequencies in one pass: a token counts once per document however often it occurs.
  // Only the query tokens' idf and the largest idf (that of the rarest token) are needed.
  TokenTable table(docs.tokens.size() + query_tokens.size());
  for (std::size_t t = 0; t < query_tokens.size(); ++t) {
    table.at(query_tokens[t]).query_position = static_cast<std::uint32_t>(t);
  }
  std::vector<char> holds(n * query_tokens.size(), 0);
  std::size_t next = 0;
  for (std::uint32_t d = 0; d < n; ++d) {
    for (; next < docs.doc_end[d]; ++next) {
      TokenTable::Slot& slot = table.at(docs.tokens[next]);
      if (slot.last_doc != d) {
        ++slot.df;
        slot.last_doc = d;
      }
      if (slot.query_position != NONE) holds[d * query_tokens.size() + slot.query_position] = 1;
    }
  }
  std::size_t rarest = std::numeric_limits<std::size_t>::max();
  for (const auto& slot : table.slots()) {
    if (slot.df > 0) rarest = std::min<std::size_t>(rarest, slot.df);
  }
  const double max_idf =
      rarest == std::numeric_limits<std::size_t>::max() ? 1.0 : smoothed_idf(n, rarest);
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
