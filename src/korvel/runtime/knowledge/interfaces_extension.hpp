// Further abstract knowledge components: a chunker, a synchronous embedder and a fusion of
// several retrievers' ranked lists. All synchronous; they hold no state.
//
// `ChunkStrategy` here is the abstract chunker (the enumeration of chunking methods is
// `contracts::ChunkStrategy`), and this `EmbeddingProvider` is the knowledge area's own, which
// nothing in the library implements (the pipelines use `embedding::EmbeddingProvider`).
//
//   std::vector<contracts::RetrievalCandidate> fused =
//       fusion->fuse({semantic_hits, keyword_hits});   // the fusion's default k
//   std::vector<std::string> pieces = chunker->chunk(text, 512, 64);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korvel/runtime/knowledge/contracts/models.hpp"

namespace korvel::runtime::knowledge {

class ChunkStrategy {
 public:
  virtual ~ChunkStrategy() = default;
  virtual std::string name() const = 0;
  // The chunk texts of `text`; the unit of `chunk_size` and `overlap` is the implementation's.
  virtual std::vector<std::string> chunk(std::string_view text, std::int64_t chunk_size,
                                         std::int64_t overlap) = 0;
};

class EmbeddingProvider {
 public:
  virtual ~EmbeddingProvider() = default;
  virtual std::string name() const = 0;
  // The length of the vectors produced.
  virtual std::int64_t dimensions() const = 0;
  virtual std::vector<double> embed(std::string_view text) = 0;
  virtual std::vector<std::vector<double>> embed_batch(const std::vector<std::string>& texts) = 0;
};

// Merges one ranked candidate list per retriever into one ranking.
class FusionStrategy {
 public:
  virtual ~FusionStrategy() = default;
  virtual std::string name() const = 0;
  // What `k` means is the implementation's (a rank constant, a result limit); absent, the
  // implementation's own default applies.
  std::vector<contracts::RetrievalCandidate> fuse(
      std::vector<std::vector<contracts::RetrievalCandidate>> candidates_per_retriever,
      std::optional<std::int64_t> k = std::nullopt) {
    return do_fuse(std::move(candidates_per_retriever), k);
  }

 protected:
  virtual std::vector<contracts::RetrievalCandidate> do_fuse(
      std::vector<std::vector<contracts::RetrievalCandidate>> candidates_per_retriever,
      std::optional<std::int64_t> k) = 0;
};

}  // namespace korvel::runtime::knowledge
