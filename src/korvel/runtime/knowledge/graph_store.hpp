// The knowledge graph: per tenant, named entities, typed and weighted directed relations
// between them, and which chunks mention which entity.
//
// `GraphStore` is the contract every store keeps: entity ids are `normalize_entity` of names
// (the first write of an id fixes its name and type), storing a relation again adds its weight,
// membership is a set, `neighbors` is the walk of `bfs_neighbors` over the tenant's relations
// from source to target, and `chunks_for_entities` sums the weights of the entities each chunk
// holds. Nothing of one tenant is visible to another; nothing is ever removed.
// `InMemoryGraphStore` keeps the graph in process memory; reads create nothing.
//
//   InMemoryGraphStore graph;
//   std::string river = co_await graph.upsert_entity("  Blue River ", "PLACE", "acme");
//   std::string town = co_await graph.upsert_entity("Millford", "PLACE", "acme");
//   co_await graph.upsert_relation(river, town, "FLOWS_THROUGH", 0.8, "acme");
//   co_await graph.add_membership(town, "chunk-3", "acme");
//   auto near = co_await graph.neighbors(river, 2, "acme");   // {{"millford", 1, 0.4}}
//   auto scores = co_await graph.chunks_for_entities({{town, 0.4}}, "acme");  // chunk-3: 0.4
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/host/ordered_map.hpp"
#include "korvel/host/text_hash.hpp"
#include "korvel/runtime/knowledge/tenancy.hpp"

namespace korvel::runtime::knowledge {

struct Entity {
  std::string id{};
  std::string name{};
  std::string type = "UNKNOWN";
  bool operator==(const Entity&) const = default;
};

struct Relation {
  std::string source_id{};
  std::string target_id{};
  std::string type{};
  double weight = 1.0;
  bool operator==(const Relation&) const = default;
};

// An entity reached by the walk: the hop it was first reached at and its decayed path weight.
struct Neighbor {
  std::string id{};
  std::int64_t hop = 0;
  double weight = 0.0;
  bool operator==(const Neighbor&) const = default;
};

// (source id, target id, summed weight of all relation types between them).
using Edge = std::tuple<std::string, std::string, double>;
// Entity id to its outgoing (target id, edge weight) pairs in store order.
using Adjacency = host::TextHashMap<std::vector<std::pair<std::string, double>>>;
// Entity id to the distinct chunk ids that hold it.
using Membership = host::OrderedMap<std::string, std::vector<std::string>>;
// Entity id (or chunk id) to a weight (or score), in insertion order.
using Weights = host::OrderedMap<std::string, double>;

// Trimmed, lower-cased (Unicode) and with every run of whitespace one blank.
std::string normalize_entity(std::string_view name);

// Breadth-first from `entity_id` for up to `depth` hops (ValueError when negative): each entity
// once, at the smallest hop, with 0.5^hop times the product of the edge weights of the first
// path found. The start entity is never reported. Ordered by hop, then discovery.
std::vector<Neighbor> bfs_neighbors(const Adjacency& adj, const std::string& entity_id,
                                    std::int64_t depth);

// Per chunk, the sum of the weights of the entities of `weighted` that it holds, in order of
// first contribution; chunks no entity reaches are absent.
Weights aggregate_chunk_scores(const Membership& membership, const Weights& weighted);

namespace internal {

// The walk of `bfs_neighbors` one hop at a time, for stores that read the relations of each
// frontier on demand.
class BfsWalk {
 public:
  BfsWalk(const std::string& entity_id, std::int64_t depth);
  // Whether another hop is to be walked.
  bool more() const noexcept { return !frontier_.empty() && hop_ < depth_; }
  // The distinct ids of the frontier, in frontier order.
  std::vector<std::string> frontier_ids() const;
  // Walks one hop over `adj`, which holds at least the frontier's outgoing relations.
  void advance(const Adjacency& adj);
  std::vector<Neighbor> take() && { return std::move(found_); }

 private:
  std::int64_t depth_;
  std::int64_t hop_ = 0;
  host::TextHashSet visited_{};
  std::vector<std::pair<std::string, double>> frontier_{};
  std::vector<Neighbor> found_{};
};

}  // namespace internal

class GraphStore {
 public:
  virtual ~GraphStore() = default;

  // The id of `name`; the first call for an id stores the trimmed name and `type`. A name that
  // normalises to nothing answers "" before the tenant is looked at and stores nothing.
  async::Task<std::string> upsert_entity(std::string name, std::string type = "UNKNOWN",
                                         std::optional<std::string> tenant = std::nullopt) {
    return do_upsert_entity(std::move(name), std::move(type), std::move(tenant));
  }
  // Adds `weight` to the relation (source, target, type), creating it at `weight`. Ids are
  // stored as passed.
  async::Task<void> upsert_relation(std::string source_id, std::string target_id, std::string type,
                                    double weight = 1.0,
                                    std::optional<std::string> tenant = std::nullopt) {
    return do_upsert_relation(std::move(source_id), std::move(target_id), std::move(type), weight,
                              std::move(tenant));
  }
  async::Task<void> add_membership(std::string entity_id, std::string chunk_id,
                                   std::optional<std::string> tenant = std::nullopt) {
    return do_add_membership(std::move(entity_id), std::move(chunk_id), std::move(tenant));
  }
  // The ids of the names that are stored entities, each once, in order of first occurrence.
  async::Task<std::vector<std::string>> resolve_entities(
      std::vector<std::string> names, std::optional<std::string> tenant = std::nullopt) {
    return do_resolve_entities(std::move(names), std::move(tenant));
  }
  // The walk from `entity_id` (looked up as passed); empty for an id that is no stored entity.
  // ValueError for a negative `depth`.
  async::Task<std::vector<Neighbor>> neighbors(std::string entity_id, std::int64_t depth = 1,
                                               std::optional<std::string> tenant = std::nullopt) {
    return do_neighbors(std::move(entity_id), depth, std::move(tenant));
  }
  async::Task<Weights> chunks_for_entities(Weights weighted,
                                           std::optional<std::string> tenant = std::nullopt) {
    return do_chunks_for_entities(std::move(weighted), std::move(tenant));
  }
  // One edge per ordered pair joined by a relation, in order of the pair's first relation
  // (sources in order of their first relation).
  async::Task<std::vector<Edge>> export_edges(std::optional<std::string> tenant = std::nullopt) {
    return do_export_edges(std::move(tenant));
  }
  // The tenant's entity ids in code-point order.
  async::Task<std::vector<std::string>> entity_ids(
      std::optional<std::string> tenant = std::nullopt) {
    return do_entity_ids(std::move(tenant));
  }

 protected:
  virtual async::Task<std::string> do_upsert_entity(std::string name, std::string type,
                                                    std::optional<std::string> tenant) = 0;
  virtual async::Task<void> do_upsert_relation(std::string source_id, std::string target_id,
                                               std::string type, double weight,
                                               std::optional<std::string> tenant) = 0;
  virtual async::Task<void> do_add_membership(std::string entity_id, std::string chunk_id,
                                              std::optional<std::string> tenant) = 0;
  virtual async::Task<std::vector<std::string>> do_resolve_entities(
      std::vector<std::string> names, std::optional<std::string> tenant) = 0;
  virtual async::Task<std::vector<Neighbor>> do_neighbors(std::string entity_id, std::int64_t depth,
                                                          std::optional<std::string> tenant) = 0;
  virtual async::Task<Weights> do_chunks_for_entities(Weights weighted,
                                                      std::optional<std::string> tenant) = 0;
  virtual async::Task<std::vector<Edge>> do_export_edges(std::optional<std::string> tenant) = 0;
  virtual async::Task<std::vector<std::string>> do_entity_ids(
      std::optional<std::string> tenant) = 0;
};

class InMemoryGraphStore : public GraphStore {
 public:
  // The stored entity of `id` (as passed), or absent; creates nothing.
  std::optional<Entity> stored_entity(const std::string& id,
                                      const std::optional<std::string>& tenant) const;

 protected:
  async::Task<std::string> do_upsert_entity(std::string name, std::string type,
                                            std::optional<std::string> tenant) override;
  async::Task<void> do_upsert_relation(std::string source_id, std::string target_id,
                                       std::string type, double weight,
                                       std::optional<std::string> tenant) override;
  async::Task<void> do_add_membership(std::string entity_id, std::string chunk_id,
                                      std::optional<std::string> tenant) override;
  async::Task<std::vector<std::string>> do_resolve_entities(
      std::vector<std::string> names, std::optional<std::string> tenant) override;
  async::Task<std::vector<Neighbor>> do_neighbors(std::string entity_id, std::int64_t depth,
                                                  std::optional<std::string> tenant) override;
  async::Task<Weights> do_chunks_for_entities(Weights weighted,
                                              std::optional<std::string> tenant) override;
  async::Task<std::vector<Edge>> do_export_edges(std::optional<std::string> tenant) override;
  async::Task<std::vector<std::string>> do_entity_ids(std::optional<std::string> tenant) override;

 private:
  struct Graph {
    host::OrderedMap<std::string, Entity> entities{};
    host::OrderedMap<std::string, std::vector<Relation>> adj{};  // by source id
    host::OrderedMap<std::string, host::OrderedMap<std::string, bool>> membership{};
  };
  const Graph* graph(const std::optional<std::string>& tenant) const;
  Graph& writable_graph(const std::optional<std::string>& tenant);

  host::OrderedMap<std::string, Graph> graphs_{};
};

}  // namespace korvel::runtime::knowledge
