// The knowledge runtime's registries: sources per tenant, and retrieval strategies and
// rerankers by name (shared by all tenants).
//
// A tenant's namespace of sources comes into being with its first registration and stays, also
// when emptied; reads of a tenant without one create nothing. Re-registering an id or a name
// replaces the entry in place; deleting a source and registering it again puts it last.
//
//   KnowledgeRegistry sources;
//   sources.register_(source, "acme");
//   sources.get(source.id, "acme");    // a copy of the registered source
//   sources.get(source.id);            // std::nullopt: the default namespace has none
//   RetrievalStrategyRegistry strategies;
//   strategies.register_(semantic);    // filed under semantic->name()
//   strategies.get("keyword");         // nullptr when absent
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvel/host/errors.hpp"
#include "korvel/host/ordered_map.hpp"
#include "korvel/runtime/knowledge/contracts/models.hpp"
#include "korvel/runtime/knowledge/interfaces.hpp"

namespace korvel::runtime::knowledge {

// Registered knowledge sources, apart per tenant. Every operation resolves the tenant first
// (ValueError for an explicit "__default__"), before any change.
class KnowledgeRegistry {
 public:
  // Files `source` under its id in the tenant's namespace, replacing one of the same id.
  void register_(contracts::KnowledgeSource source,
                 const std::optional<std::string>& tenant = std::nullopt);
  std::optional<contracts::KnowledgeSource> get(
      const std::string& source_id, const std::optional<std::string>& tenant = std::nullopt) const;
  // The tenant's sources in first-registration order.
  std::vector<contracts::KnowledgeSource> list_sources(
      const std::optional<std::string>& tenant = std::nullopt) const;
  // True when a source was removed.
  bool delete_(const std::string& source_id,
               const std::optional<std::string>& tenant = std::nullopt);
  // Whether `tenant` has a namespace (a registration happened for it).
  bool has_namespace(const std::optional<std::string>& tenant = std::nullopt) const;

 private:
  using Bucket = host::OrderedMap<std::string, contracts::KnowledgeSource>;
  const Bucket& bucket(const std::optional<std::string>& tenant) const;
  host::OrderedMap<std::string, Bucket> buckets_{};
};

// Items of type `T` by their name, read once at registration. Not thread-safe.
template <class T>
class NamedRegistry {
 public:
  explicit NamedRegistry(const char* role) : role_(role) {}
  // Files `item` under its name; a name already present keeps its place and gets the new item.
  // TypeError "<role> must not be null".
  void register_(std::shared_ptr<T> item) {
    if (!item) throw TypeError(std::string(role_) + " must not be null");
    std::string name = item->name();
    items_.insert_or_assign(std::move(name), std::move(item));
  }
  // The item under `name`, or nullptr.
  std::shared_ptr<T> get(const std::string& name) const {
    const auto* item = items_.get(name);
    return item ? *item : nullptr;
  }
  // The items in first-registration order.
  std::vector<std::shared_ptr<T>> all() const {
    std::vector<std::shared_ptr<T>> items;
    items.reserve(items_.size());
    for (const auto& [name, item] : items_) items.push_back(item);
    return items;
  }

 private:
  const char* role_;
  host::OrderedMap<std::string, std::shared_ptr<T>> items_{};
};

class RetrievalStrategyRegistry : public NamedRegistry<KnowledgeRetriever> {
 public:
  RetrievalStrategyRegistry() : NamedRegistry("strategy") {}
};

class RerankerRegistry : public NamedRegistry<Reranker> {
 public:
  RerankerRegistry() : NamedRegistry("reranker") {}
};

}  // namespace korvel::runtime::knowledge
