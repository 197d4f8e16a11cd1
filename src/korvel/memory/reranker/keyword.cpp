#include "korvel/memory/reranker/keyword.hpp"

#include <algorithm>
#include <unordered_set>

#include "korvel/memory/internal/ranking.hpp"
#include "korvel/memory/text.hpp"

namespace korvel::memory::reranker {

namespace {

void rescore(const std::string& query, std::vector<RetrievalResult>& results) {
  std::vector<std::string> query_tokens;
  {
    std::unordered_set<std::string> seen;
    for (auto& token : tokenize(query)) {
      if (seen.insert(token).second) query_tokens.push_back(std::move(token));
    }
  }
  if (query_tokens.empty() || results.empty()) return;

  std::vector<std::unordered_set<std::string>> docs;
  docs.reserve(results.size());
  for (const auto& result : results) {
    auto tokens = tokenize(result.entry.content);
    docs.emplace_back(std::make_move_iterator(tokens.begin()),
                      std::make_move_iterator(tokens.end()));
  }
  const IdfMap idf = idf_from_token_sets(docs);
  double max_idf = 1.0;
  if (!idf.empty()) {
    max_idf = std::max_element(idf.begin(), idf.end(), [](const auto& a, const auto& b) {
                return a.second < b.second;
              })->second;
  }
  std::vector<double> weights;
  weights.reserve(query_tokens.size());
  double denom = 0.0;
  for (const auto& token : query_tokens) {
    const auto it = idf.find(token);
    weights.push_back(it == idf.end() ? max_idf : it->second);
    denom += weights.back();
  }

  for (std::size_t i = 0; i < results.size(); ++i) {
    double matched = 0.0;
    for (std::size_t t = 0; t < query_tokens.size(); ++t) {
      if (docs[i].contains(query_tokens[t])) matched += weights[t];
    }
    const double score = matched / denom;
    RetrievalResult& result = results[i];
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
