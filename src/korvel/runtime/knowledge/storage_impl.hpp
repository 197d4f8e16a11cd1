// The in-memory stores of the four storage concerns.
//
// Each keeps one insertion-ordered bucket per tenant namespace, created by the tenant's first
// write and kept when emptied; reads of a tenant without one create nothing. Values are held as
// given (records shared, never copied) and handed back as stored. The content store keeps one
// BM25 index per tenant in step with its chunks (a chunk flagged "is_deleted" or "is_parent"
// stays out), and its chunk keys by source; the vector store answers cosine-similarity searches
// over one tenant's entries.
// Operations never suspend, so each completes in one step on the loop.
//
//   InMemoryVectorStore vectors;
//   co_await vectors.store_vector("c1", std::make_shared<const std::vector<double>>(
//                                           std::vector<double>{3, 4}),
//                                 Value{{"lang", "en"}}, "acme");
//   co_await vectors.search({4, 3}, 10, Value{{"lang", "en"}}, "acme");   // {{"c1", 0.96}}
//   co_await vectors.search({4, 3}, 10, std::nullopt, std::nullopt);       // {}: other namespace
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvel/host/ordered_map.hpp"
#include "korvel/host/text_hash.hpp"
#include "korvel/runtime/knowledge/bm25_index.hpp"
#include "korvel/runtime/knowledge/storage.hpp"
#include "korvel/runtime/knowledge/tenancy.hpp"

namespace korvel::runtime::knowledge {

namespace internal {

// One insertion-ordered map of entries per tenant namespace. Every access resolves the tenant
// first (ValueError for an explicit "__default__").
template <class Entry>
class TenantBuckets {
 public:
  using Bucket = host::OrderedMap<std::string, Entry>;

  // The tenant's bucket for reading, or a shared empty one; creates nothing.
  const Bucket& bucket(const std::optional<std::string>& tenant) const;
  // The tenant's bucket, or nullptr; creates nothing.
  Bucket* existing_bucket(const std::optional<std::string>& tenant);
  // The tenant's bucket, created empty on first use.
  Bucket& writable_bucket(const std::optional<std::string>& tenant);
  bool has_namespace(const std::optional<std::string>& tenant) const {
    return buckets_.contains(resolve_tenant(tenant));
  }

 private:
  host::OrderedMap<std::string, Bucket> buckets_{};
};

template <class Entry>
const typename TenantBuckets<Entry>::Bucket& TenantBuckets<Entry>::bucket(
    const std::optional<std::string>& tenant) const {
  static const Bucket empty;
  const Bucket* found = buckets_.get(resolve_tenant(tenant));
  return found ? *found : empty;
}

template <class Entry>
typename TenantBuckets<Entry>::Bucket* TenantBuckets<Entry>::existing_bucket(
    const std::optional<std::string>& tenant) {
  return buckets_.get(resolve_tenant(tenant));
}

template <class Entry>
typename TenantBuckets<Entry>::Bucket& TenantBuckets<Entry>::writable_bucket(
    const std::optional<std::string>& tenant) {
  return buckets_[resolve_tenant(tenant)];
}

}  // namespace internal

namespace internal {

// A store of values by key per tenant and nothing else: the metadata and binary stores.
template <class Concern>
class PlainValueStore : public Concern {
 public:
  // `metadata` is not used.
  async::Task<void> store(std::string key, StoredValue value, std::optional<StoredValue> metadata,
                          std::optional<std::string> tenant) override;
  async::Task<std::optional<StoredValue>> get(std::string key,
                                              std::optional<std::string> tenant) override;
  async::Task<bool> delete_(std::string key, std::optional<std::string> tenant) override;
  async::Task<std::vector<StoredValue>> all(std::optional<std::string> tenant) override;
  bool accepts_tenant(StoreOp) const override { return true; }
  bool has_namespace(const std::optional<std::string>& tenant) const {
    return buckets_.has_namespace(tenant);
  }

 private:
  TenantBuckets<StoredValue> buckets_{};
};

}  // namespace internal

// Values of any kind by key, per tenant (the sources' records, by source id).
class InMemoryMetadataStore : public internal::PlainValueStore<MetadataStore> {};

// Raw bytes (or any other value) by key, per tenant.
class InMemoryBinaryStore : public internal::PlainValueStore<BinaryStore> {};

// Chunks by chunk id, per tenant, with each tenant's live BM25 index.
class InMemoryContentStore : public ContentStore {
 public:
  InMemoryContentStore();
  // Stores `value`, then brings the tenant's index in line: a chunk without a truthy
  // "is_deleted" or "is_parent" metadata entry is indexed under `key` (its content, its source
  // id); anything else leaves the index, keeping the key's ordinal. A chunk written again with
  // the same text, source and flags keeps its index entry as it was. `metadata` is not used.
  async::Task<void> store(std::string key, StoredValue value, std::optional<StoredValue> metadata,
                          std::optional<std::string> tenant) override;
  async::Task<std::optional<StoredValue>> get(std::string key,
                                              std::optional<std::string> tenant) override;
  // Answers every key in one step.
  async::Task<std::vector<std::optional<StoredValue>>> get_many(
      std::vector<std::string> keys, std::optional<std::string> tenant) override;
  // Also drops the key from the index, forgetting its ordinal.
  async::Task<bool> delete_(std::string key, std::optional<std::string> tenant) override;
  async::Task<std::vector<StoredValue>> all(std::optional<std::string> tenant) override;
  async::Task<std::vector<KeyedValue>> items(std::optional<std::string> tenant) override;
  // Keys whose content text holds `query` case-insensitively, scored by the number of
  // non-overlapping occurrences, best first (ties in bucket order). Scans every value of the
  // tenant, flagged chunks included: a chunk's content, a text itself, a map's values joined
  // by blanks. ValueError for a negative `top_k`.
  async::Task<std::vector<ScoredKey>> search_text(std::string query, std::int64_t top_k,
                                                  std::optional<std::string> tenant) override;
  // Answered from the keys the store files by source as it stores and deletes: costs the
  // source's chunks, not the tenant's.
  async::Task<std::vector<std::string>> keys_for_source(std::string source_id,
                                                        std::optional<std::string> tenant) override;
  bool accepts_tenant(StoreOp) const override { return true; }

  // The tenant's live index for reading, or one shared empty index when the tenant has never
  // stored anything (no index is created for it).
  const BM25Index* bm25_index_for(const std::optional<std::string>& tenant) const override;
  // The default namespace's index, the same object for the store's whole life.
  const BM25Index& bm25_index() const { return *bm25_index_for(std::nullopt); }

 private:
  // A stored value with its key's place in the tenant's order, which the key keeps while it is
  // stored (a key stored again after a delete goes last, as in the bucket).
  struct Shelved {
    StoredValue value{};
    std::uint64_t place = 0;
  };
  // One tenant's chunk keys by the source each chunk names, each source's keys by place.
  using SourceKeys = host::TextHashMap<std::map<std::uint64_t, std::string>>;

  void reindex(const std::string& key, const StoredValue& value,
               const std::optional<std::string>& tenant);
  BM25Index& writable_index(const std::optional<std::string>& tenant);
  // Files `key` (at `place`) under the source `after` names, out of the one `before` named
  // (either absent, or naming none: nothing to leave or join).
  void refile_source(const std::optional<std::string>& tenant, const std::string& key,
                     std::uint64_t place, const StoredValue* before, const StoredValue* after);

  internal::TenantBuckets<Shelved> buckets_{};
  host::OrderedMap<std::string, BM25Index> indexes_{};
  BM25Index empty_index_{};
  host::TextHashMap<SourceKeys> source_keys_{};  // by resolved tenant
  std::uint64_t next_place_ = 0;
};

// One embedding and one held object per key, per tenant, searched by cosine similarity.
class InMemoryVectorStore : public VectorStore {
 public:
  // With `metadata`: `value` is the embedding (a list of numbers) and `metadata` the held
  // object. Without: `value` replaces the held object and the entry keeps its embedding (a new
  // key gets an empty one, which no search finds). ValueError for a non-finite component,
  // TypeError for a `value` that is no list of numbers.
  async::Task<void> store(std::string key, StoredValue value, std::optional<StoredValue> metadata,
                          std::optional<std::string> tenant) override;
  // ValueError for a non-finite component; TypeError "embedding must not be null".
  async::Task<void> store_vector(std::string key, Embedding embedding, StoredValue held,
                                 std::optional<std::string> tenant) override;
  // The held object.
  async::Task<std::optional<StoredValue>> get(std::string key,
                                              std::optional<std::string> tenant) override;
  async::Task<bool> delete_(std::string key, std::optional<std::string> tenant) override;
  // The held objects, never the embeddings.
  async::Task<std::vector<StoredValue>> all(std::optional<std::string> tenant) override;
  // Entries of the query's length whose held object's metadata (a chunk's `metadata`, a map
  // itself, else an empty map) matches `filters`; entries of zero norm, or whose norm times the
  // query's underflows to zero, are skipped. Ties keep the order keys were first stored. An
  // empty or all-zero query answers empty before the tenant is looked at. ValueError for a
  // negative `top_k` or a non-finite query component.
  async::Task<std::vector<ScoredKey>> search(std::vector<double> embedding, std::int64_t top_k,
                                             std::optional<Value> filters,
                                             std::optional<std::string> tenant) override;
  bool accepts_tenant(StoreOp) const override { return true; }
  bool get_finds_every_vector() const override { return true; }

 private:
  struct Entry {
    Embedding embedding{};
    double norm = 0.0;
    StoredValue held{};
    std::size_t scan = 0;  // its place in the namespace's scan list
  };
  // What a search reads of an entry, kept contiguous in namespace order so a scan walks one
  // array instead of the map's nodes. A deleted entry leaves a hole (null `entry`) until holes
  // outnumber entries.
  struct Scan {
    const double* data = nullptr;
    std::size_t size = 0;
    double norm = 0.0;
    const std::string* key = nullptr;
    const Entry* entry = nullptr;
  };
  struct Namespace {
    host::OrderedMap<std::string, Entry> entries{};
    std::vector<Scan> scans{};
    std::size_t holes = 0;
  };
  const Namespace& bucket(const std::optional<std::string>& tenant) const;
  Namespace& writable_bucket(const std::optional<std::string>& tenant);
  static void put(Namespace& space, std::string key, Embedding embedding, double norm,
                  StoredValue held);

  host::OrderedMap<std::string, Namespace> buckets_{};
};

}  // namespace korvel::runtime::knowledge
