// The first-stage retrievers of knowledge search and what they share.
//
// `SemanticRetriever` ranks by vector similarity (the "vector" store, chunks from the payload or
// the "content" store), `KeywordRetriever` by BM25 over the content store's keyword index (a
// scan of the listed chunks when the store keeps none), and `HybridRetriever` runs both, one
// after the other, and fuses their rankings by reciprocal rank. Stores are looked up in the
// registry at every call; every store call gets the caller's tenant. Candidates are answered by
// value: chunks are copied out of the stores, so what a caller does to them changes no store.
// Soft-deleted ("is_deleted") and parent chunks are never answered.
//
//   auto storage = std::make_shared<StorageRegistry>();
//   storage->register_("content", std::make_shared<InMemoryContentStore>());
//   storage->register_("vector", std::make_shared<InMemoryVectorStore>());
//   HybridRetriever hybrid(storage);
//   auto found = co_await hybrid.retrieve("green tea", embedding, {}, 10, 0.5, std::nullopt,
//                                         "acme");
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/host/text_hash.hpp"
#include "korvel/host/value.hpp"
#include "korvel/runtime/knowledge/contracts/models.hpp"
#include "korvel/runtime/knowledge/interfaces.hpp"
#include "korvel/runtime/knowledge/storage.hpp"

namespace korvel::runtime::knowledge {

// The first of `sources` whose id is the chunk's source id, else a new record built from the
// chunk (provider "unknown", no chunks, updated now).
contracts::KnowledgeSource resolve_source(const contracts::KnowledgeChunk& chunk,
                                          const std::vector<contracts::KnowledgeSource>& sources);

namespace internal {

using contracts::ChunkRef;

// The chunk a stored value holds, or nullptr.
const contracts::KnowledgeChunk* chunk_in(const StoredValue& value);
// The shared chunk a stored value holds, or nullptr when it holds none.
ChunkRef shared_chunk_in(const StoredValue& value);
// Whether the chunk is soft-deleted or a parent chunk.
bool is_hidden_chunk(const contracts::KnowledgeChunk& chunk);
// The chunk's metadata matches `filters` (absent or empty: always).
bool matches_filters(const contracts::KnowledgeChunk& chunk, const std::optional<Value>& filters);
// The ids of `sources`; empty means no restriction.
host::TextHashSet source_ids(const std::vector<contracts::KnowledgeSource>& sources);
// Whether a chunk passes the live-chunk tests of a request: not hidden, of an allowed source,
// matching the filters.
bool admits(const contracts::KnowledgeChunk& chunk, const host::TextHashSet& allowed,
            const std::optional<Value>& filters);
// The tenant's live chunks of the request in the content store's order. No registry: none;
// no content store: the registry's KeyError.
async::Task<std::vector<ChunkRef>> list_chunks(std::shared_ptr<const StorageRegistry> storage,
                                               std::vector<contracts::KnowledgeSource> sources,
                                               std::optional<Value> filters,
                                               std::optional<std::string> tenant);
// The registry's store of `concern` as `T`, or nullptr when none is registered.
template <class T>
std::shared_ptr<T> find_store(const StorageRegistry& storage, const std::string& concern) {
  try {
    return storage.get_as<T>(concern);
  } catch (const KeyError&) {
    return nullptr;
  }
}
// A candidate of `strategy` for `chunk` (shared, not copied) with one breakdown signal.
contracts::RetrievalCandidate make_candidate(ChunkRef chunk, double score,
                                             const std::vector<contracts::KnowledgeSource>& sources,
                                             const std::string& strategy,
                                             const std::string& signal);

}  // namespace internal

// Nearest chunks by embedding. Asks the vector store for `max_chunks` × 4 hits; a hit passes
// when its similarity is at least `similarity_threshold`, its chunk is live, of the requested
// sources and matches `filters`. Scores and the "embedding" signal are the similarities.
class SemanticRetriever : public KnowledgeRetriever {
 public:
  explicit SemanticRetriever(std::shared_ptr<const StorageRegistry> storage = nullptr)
      : storage_(std::move(storage)) {}
  std::string name() const override { return "semantic"; }

 protected:
  // Empty without registry, embedding or vector store. ValueError for a negative `max_chunks`.
  async::Task<std::vector<contracts::RetrievalCandidate>> do_retrieve(
      std::string query, std::optional<std::vector<double>> embedding,
      std::vector<contracts::KnowledgeSource> sources, std::int64_t max_chunks,
      double similarity_threshold, std::optional<Value> filters,
      std::optional<std::string> tenant) override;

 private:
  std::shared_ptr<const StorageRegistry> storage_;
};

// BM25 over the content store's keyword index. The collection statistics are the whole index's
// when the requested sources cover everything it holds and no filter is given, else those of
// the request's live chunks. Ties go to the chunk indexed first. `embedding` and
// `similarity_threshold` are not used.
class KeywordRetriever : public KnowledgeRetriever {
 public:
  explicit KeywordRetriever(std::shared_ptr<const StorageRegistry> storage = nullptr)
      : storage_(std::move(storage)) {}
  std::string name() const override { return "keyword"; }

 protected:
  // Empty without registry, content store or query token. ValueError for a negative
  // `max_chunks`.
  async::Task<std::vector<contracts::RetrievalCandidate>> do_retrieve(
      std::string query, std::optional<std::vector<double>> embedding,
      std::vector<contracts::KnowledgeSource> sources, std::int64_t max_chunks,
      double similarity_threshold, std::optional<Value> filters,
      std::optional<std::string> tenant) override;

 private:
  async::Task<std::vector<contracts::RetrievalCandidate>> full_scan(
      std::vector<std::string> query_terms, std::vector<contracts::KnowledgeSource> sources,
      std::int64_t max_chunks, std::optional<Value> filters, std::optional<std::string> tenant);

  std::shared_ptr<const StorageRegistry> storage_;
};

// The semantic leg, then the keyword leg, fused by reciprocal rank (k 60). A chunk both found
// keeps the semantic leg's candidate, with both signals and the strategy "rrf". Leg errors
// reach the caller.
class HybridRetriever : public KnowledgeRetriever {
 public:
  static constexpr std::int64_t RRF_K = 60;
  // Missing legs are built over `storage`.
  explicit HybridRetriever(std::shared_ptr<const StorageRegistry> storage = nullptr,
                           std::shared_ptr<KnowledgeRetriever> semantic = nullptr,
                           std::shared_ptr<KnowledgeRetriever> keyword = nullptr);
  std::string name() const override { return "hybrid"; }

 protected:
  // ValueError for a negative `max_chunks`.
  async::Task<std::vector<contracts::RetrievalCandidate>> do_retrieve(
      std::string query, std::optional<std::vector<double>> embedding,
      std::vector<contracts::KnowledgeSource> sources, std::int64_t max_chunks,
      double similarity_threshold, std::optional<Value> filters,
      std::optional<std::string> tenant) override;

 private:
  std::shared_ptr<KnowledgeRetriever> semantic_;
  std::shared_ptr<KnowledgeRetriever> keyword_;
};

}  // namespace korvel::runtime::knowledge
