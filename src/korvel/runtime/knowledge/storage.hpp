// The four storage concerns of the knowledge base, the registry that maps concern names to
// stores, and the tenant gate.
//
// Source metadata (`MetadataStore`), chunk content (`ContentStore`, with a text search), chunk
// vectors (`VectorStore`, with a similarity search) and raw document bytes (`BinaryStore`) share
// one interface, `StorageProvider`. Every operation takes the tenant last; absent is the
// default namespace. A store declares per operation whether it scopes by tenant
// (`accepts_tenant`); the registry wraps a store that does not, for any of its concern's
// operations, in a `TenantGate`, which serves the default namespace and refuses every other
// tenant with `TenantUnsupportedError`, so no tenant reads or writes unscoped rows.
//
//   StorageRegistry registry;
//   registry.register_("content", std::make_shared<InMemoryContentStore>());
//   auto content = registry.get_as<ContentStore>("content");
//   co_await content->store("c1", std::make_shared<const contracts::KnowledgeChunk>(chunk),
//                           std::nullopt, "acme");
//   std::optional<StoredValue> held = co_await content->get("c1", "acme");
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/ordered_map.hpp"
#include "korvel/host/value.hpp"
#include "korvel/runtime/knowledge/bm25_index.hpp"
#include "korvel/runtime/knowledge/contracts/models.hpp"

namespace korvel::runtime::knowledge {

// Raw bytes (the host has no bytes type: a std::string holds them).
struct Blob {
  std::string bytes{};
  bool operator==(const Blob&) const = default;
};

// What a store holds under a key: a chunk, a source, raw bytes or any other value. Records are
// shared and immutable, so a read never exposes a stored record to change.
using StoredValue = std::variant<std::shared_ptr<const contracts::KnowledgeChunk>,
                                 std::shared_ptr<const contracts::KnowledgeSource>, Blob, Value>;

// An embedding as the embedders answer it, shared with whoever else keeps it.
using Embedding = std::shared_ptr<const std::vector<double>>;

// A (key, score) pair of a search, best first.
using ScoredKey = std::pair<std::string, double>;

// A stored value with the key it is stored under.
using KeyedValue = std::pair<std::string, StoredValue>;

enum class StoreOp { STORE, GET, DELETE, ALL, SEARCH, SEARCH_TEXT };

class StorageProvider {
 public:
  virtual ~StorageProvider() = default;
  // Files `value` under `key`; what `metadata` means is the concern's.
  virtual async::Task<void> store(std::string key, StoredValue value,
                                  std::optional<StoredValue> metadata,
                                  std::optional<std::string> tenant) = 0;
  // What was stored under `key`, or absent.
  virtual async::Task<std::optional<StoredValue>> get(std::string key,
                                                      std::optional<std::string> tenant) = 0;
  // What was stored under each of `keys`, in their order, absent where nothing is. A store that
  // can answer many keys in one read overrides it; the default asks `get` key by key.
  virtual async::Task<std::vector<std::optional<StoredValue>>> get_many(
      std::vector<std::string> keys, std::optional<std::string> tenant);
  // True when an entry was removed.
  virtual async::Task<bool> delete_(std::string key, std::optional<std::string> tenant) = 0;
  // The tenant's values in the order their keys were first stored.
  virtual async::Task<std::vector<StoredValue>> all(std::optional<std::string> tenant) = 0;
  // The same values with their keys (a value need not name its own key). Scoped like `all`.
  // NotImplementedError unless the store lists its keys.
  virtual async::Task<std::vector<KeyedValue>> items(std::optional<std::string> tenant);
  // Whether `op` keeps tenants apart; a store answering false for one of its concern's
  // operations is served through a TenantGate.
  virtual bool accepts_tenant(StoreOp op) const = 0;
};

// Source records keyed by source id.
class MetadataStore : public StorageProvider {};

// Raw document bytes.
class BinaryStore : public StorageProvider {};

// Chunks keyed by chunk id, with a text search.
class ContentStore : public StorageProvider {
 public:
  // At most `top_k` (key, score) pairs for `query`, best first.
  virtual async::Task<std::vector<ScoredKey>> search_text(std::string query, std::int64_t top_k,
                                                          std::optional<std::string> tenant) = 0;
  // The store's live keyword index of `tenant`'s chunks, or nullptr when it keeps none (the
  // keyword retriever then scans the chunks). Valid until the store is next changed.
  virtual const BM25Index* bm25_index_for(const std::optional<std::string>& tenant) const {
    (void)tenant;
    return nullptr;
  }
  // The keys of `tenant`'s chunks that name `source_id` (a record's `source_id`, a map's
  // "source_id" text), flagged ones included, in the order of `items`; scoped like `all`. The
  // default walks `items`, so it costs everything the tenant holds: a store that keeps its keys
  // by source should answer from them.
  virtual async::Task<std::vector<std::string>> keys_for_source(std::string source_id,
                                                                std::optional<std::string> tenant);
};

// One embedding and one held object per key, with a similarity search.
class VectorStore : public StorageProvider {
 public:
  // Files `embedding` with `held` (normally the chunk) under `key`, replacing both.
  virtual async::Task<void> store_vector(std::string key, Embedding embedding, StoredValue held,
                                         std::optional<std::string> tenant) = 0;
  // At most `top_k` (key, similarity) pairs nearest `embedding` among the entries whose
  // metadata `matches` `filters`, best first.
  virtual async::Task<std::vector<ScoredKey>> search(std::vector<double> embedding,
                                                     std::int64_t top_k,
                                                     std::optional<Value> filters,
                                                     std::optional<std::string> tenant) = 0;
  // Whether `get` answers for every key whose vector the store keeps, so that an absent answer
  // means the vector is gone. False (the default) for a store that keeps vectors for search
  // alone, whose hits' chunks are read from the content store, and for any store that does not
  // say.
  virtual bool get_finds_every_vector() const { return false; }
};

// A tenant asked of a store that cannot scope by tenant. The store was not called.
class TenantUnsupportedError : public RuntimeError {
 public:
  TenantUnsupportedError(const StorageProvider& store, std::string_view operation,
                         std::string_view tenant);
  std::string_view class_name() const noexcept override { return "TenantUnsupportedError"; }
  const std::type_info& named_class() const noexcept override {
    return typeid(TenantUnsupportedError);
  }
};

namespace internal {
// Resolves `tenant`; TenantUnsupportedError unless it is the default namespace.
void admit_default_only(const StorageProvider& store, std::string_view operation,
                        const std::optional<std::string>& tenant);
// The source id a stored chunk names (a record's `source_id`, a map's "source_id" text), or
// nullptr for any other value.
const std::string* source_id_in(const StoredValue& value);
// The keys `store` lists (`items`) whose value names `source_id`, in its order.
async::Task<std::vector<std::string>> scan_keys_for_source(StorageProvider& store,
                                                           std::string source_id,
                                                           std::optional<std::string> tenant);
}  // namespace internal

// Serves a store that cannot scope by tenant through its concern's interface (`TenantGate<C>`),
// for the default namespace only: an absent tenant reaches the store without one, any other
// fails before the store is called. Nothing else of the store is reachable through the gate.
template <class Concern>
class TenantGateBase : public Concern {
 public:
  explicit TenantGateBase(std::shared_ptr<Concern> inner) : inner_(std::move(inner)) {}

  async::Task<void> store(std::string key, StoredValue value, std::optional<StoredValue> metadata,
                          std::optional<std::string> tenant) override {
    internal::admit_default_only(*inner_, "store", tenant);
    co_await inner_->store(std::move(key), std::move(value), std::move(metadata), std::nullopt);
  }
  async::Task<std::optional<StoredValue>> get(std::string key,
                                              std::optional<std::string> tenant) override {
    internal::admit_default_only(*inner_, "get", tenant);
    co_return co_await inner_->get(std::move(key), std::nullopt);
  }
  async::Task<std::vector<std::optional<StoredValue>>> get_many(
      std::vector<std::string> keys, std::optional<std::string> tenant) override {
    internal::admit_default_only(*inner_, "get_many", tenant);
    co_return co_await inner_->get_many(std::move(keys), std::nullopt);
  }
  async::Task<bool> delete_(std::string key, std::optional<std::string> tenant) override {
    internal::admit_default_only(*inner_, "delete", tenant);
    co_return co_await inner_->delete_(std::move(key), std::nullopt);
  }
  async::Task<std::vector<StoredValue>> all(std::optional<std::string> tenant) override {
    internal::admit_default_only(*inner_, "all", tenant);
    co_return co_await inner_->all(std::nullopt);
  }
  async::Task<std::vector<KeyedValue>> items(std::optional<std::string> tenant) override {
    internal::admit_default_only(*inner_, "items", tenant);
    co_return co_await inner_->items(std::nullopt);
  }
  bool accepts_tenant(StoreOp) const override { return true; }

  // The wrapped store, for its owner's own use: reaching it bypasses the tenant check.
  const std::shared_ptr<Concern>& inner() const noexcept { return inner_; }

 protected:
  std::shared_ptr<Concern> inner_;
};

template <class Concern>
class TenantGate : public TenantGateBase<Concern> {
 public:
  using TenantGateBase<Concern>::TenantGateBase;
};

template <>
class TenantGate<ContentStore> : public TenantGateBase<ContentStore> {
 public:
  using TenantGateBase::TenantGateBase;
  async::Task<std::vector<ScoredKey>> search_text(std::string query, std::int64_t top_k,
                                                  std::optional<std::string> tenant) override {
    internal::admit_default_only(*inner_, "search_text", tenant);
    co_return co_await inner_->search_text(std::move(query), top_k, std::nullopt);
  }
  const BM25Index* bm25_index_for(const std::optional<std::string>& tenant) const override {
    internal::admit_default_only(*inner_, "bm25_index_for", tenant);
    return inner_->bm25_index_for(std::nullopt);
  }
  async::Task<std::vector<std::string>> keys_for_source(
      std::string source_id, std::optional<std::string> tenant) override {
    internal::admit_default_only(*inner_, "keys_for_source", tenant);
    co_return co_await inner_->keys_for_source(std::move(source_id), std::nullopt);
  }
};

template <>
class TenantGate<VectorStore> : public TenantGateBase<VectorStore> {
 public:
  using TenantGateBase::TenantGateBase;
  async::Task<void> store_vector(std::string key, Embedding embedding, StoredValue held,
                                 std::optional<std::string> tenant) override {
    internal::admit_default_only(*inner_, "store_vector", tenant);
    co_await inner_->store_vector(std::move(key), std::move(embedding), std::move(held),
                                  std::nullopt);
  }
  async::Task<std::vector<ScoredKey>> search(std::vector<double> embedding, std::int64_t top_k,
                                             std::optional<Value> filters,
                                             std::optional<std::string> tenant) override {
    internal::admit_default_only(*inner_, "search", tenant);
    co_return co_await inner_->search(std::move(embedding), top_k, std::move(filters),
                                      std::nullopt);
  }
  bool get_finds_every_vector() const override { return inner_->get_finds_every_vector(); }
};

// Whether `store` must be served through a TenantGate: some operation of its concern does not
// keep tenants apart.
bool needs_tenant_gate(const StorageProvider& store);

// Stores by concern name ("metadata", "content", "vector", "binary", or any other), in
// first-registration order. Filled while the knowledge runtime is assembled, read afterwards.
class StorageRegistry {
 public:
  // Files `provider` under `concern`, in a TenantGate of its concern when it needs one; a
  // concern already filed keeps its place and gets the new store. TypeError "provider must
  // not be null".
  void register_(const std::string& concern, std::shared_ptr<StorageProvider> provider);
  // The store (or its gate) under `concern`. KeyError "No storage provider registered for
  // concern '<concern>'".
  std::shared_ptr<StorageProvider> get(const std::string& concern) const;
  // The store under `concern` as the concern interface `T`; TypeError when it is not one.
  template <class T>
  std::shared_ptr<T> get_as(const std::string& concern) const {
    auto typed = std::dynamic_pointer_cast<T>(get(concern));
    if (!typed) throw TypeError(type_mismatch_message(concern));
    return typed;
  }
  std::vector<std::string> list_concerns() const { return providers_.keys(); }

 private:
  static std::string type_mismatch_message(const std::string& concern);
  host::OrderedMap<std::string, std::shared_ptr<StorageProvider>> providers_{};
};

}  // namespace korvel::runtime::knowledge
