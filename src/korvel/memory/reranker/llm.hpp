// Reranking by asking a language model, one result at a time, how relevant each memory is.
//
// One `complete` call per result (temperature 0.0, max_tokens 1024), strictly one after another
// in input order. The reply's score is read by `parse_score`; a failed call or unreadable reply
// scores 0.0 with a warning naming the entry's id, and so does a call ending in a CancelledError
// of its own while nobody cancelled the caller; a cancel of the caller passes. Every previous
// signal is replaced by `llm` = `total` = the new score.
//
//   LLMReranker reranker(provider);
//   results = co_await reranker.rerank("tea", std::move(results));
//   LLMReranker::parse_score("Rating: .7");   // 0.7
#pragma once

#include <memory>
#include <string_view>

#include "korvel/host/not_null.hpp"
#include "korvel/memory/reranker/base.hpp"
#include "korvel/providers/base.hpp"

namespace korvel::memory::reranker {

class LLMReranker : public MemoryReranker {
 public:
  // TypeError for a null `provider`.
  explicit LLMReranker(std::shared_ptr<providers::LLMProvider> provider)
      : provider_(host::not_null(std::move(provider), "provider")) {}

  async::Task<std::vector<RetrievalResult>> rerank(std::string query,
                                                   std::vector<RetrievalResult> results) override;

  // The score in a model reply, within [0.0, 1.0]: the number after "score", "rating" or
  // "relevance" (any case) and ':' or '=', else the first bare number, else 0.0. A number is
  // ".85", "0.85" or "1.0" (a 1 followed by a point and zeros); "1" and "1.5" are not. Raises
  // only for ill-formed UTF-8.
  static double parse_score(std::string_view reply);

 private:
  async::Task<double> score_entry(const std::string& query, const RetrievalResult& result);

  std::shared_ptr<providers::LLMProvider> provider_;
};

}  // namespace korvel::memory::reranker
