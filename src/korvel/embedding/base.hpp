// The interface through which the system turns texts into vectors of doubles.
//
// Knowledge ingestion and search, memory retrieval, reranking, re-indexing and the memory write
// pipelines reach an embedder only through these five members. An embedder whose vectors mean
// something only after a fit over a corpus says so with `needs_corpus_fit`; callers that embed
// one record or one query skip embedding while such an embedder is not `is_fitted`. (The older
// service interface of the same name lives apart, in `korvel::interfaces::ai`.)
//
//   std::shared_ptr<EmbeddingProvider> embedder = std::make_shared<TFIDFEmbedding>();
//   if (!embedder->needs_corpus_fit() || embedder->is_fitted()) {
//     std::vector<double> v = co_await embedder->embed("likes tea");   // dimensions() long
//   }
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "korvel/async/task.hpp"

namespace korvel::embedding {

class EmbeddingProvider {
 public:
  virtual ~EmbeddingProvider() = default;

  // The vector of `text`.
  virtual async::Task<std::vector<double>> embed(std::string text) = 0;
  // One vector per text, in input order.
  virtual async::Task<std::vector<std::vector<double>>> batch(std::vector<std::string> texts) = 0;
  // The length of every vector.
  virtual std::int64_t dimensions() const = 0;
  // Whether vectors mean something only after a fit over a corpus.
  virtual bool needs_corpus_fit() const { return false; }
  // Whether that fit has happened (always, for an embedder that needs none).
  virtual bool is_fitted() const { return true; }
};

}  // namespace korvel::embedding
