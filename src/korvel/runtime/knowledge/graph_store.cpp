#include "korvel/runtime/knowledge/graph_store.hpp"

#include <algorithm>
#include <cmath>

#include "korvel/host/text_hash.hpp"
#include "korvel/host/unicode.hpp"
#include "korvel/runtime/knowledge/selection.hpp"

namespace korvel::runtime::knowledge {

std::string normalize_entity(std::string_view name) {
  std::string id;
  for (const std::string& word : host::unicode::split(host::unicode::lower(name))) {
    if (!id.empty()) id += ' ';
    id += word;
  }
  return id;
}

namespace internal {

BfsWalk::BfsWalk(const std::string& entity_id, std::int64_t depth) : depth_(depth) {
  check_count(depth, "depth");
  visited_.insert(entity_id);
  frontier_.emplace_back(entity_id, 1.0);
}

std::vector<std::string> BfsWalk::frontier_ids() const {
  std::vector<std::string> ids;
  ids.reserve(frontier_.size());
  for (const auto& [id, weight] : frontier_) ids.push_back(id);
  return ids;
}

void BfsWalk::advance(const Adjacency& adj) {
  ++hop_;
  const double decay = std::pow(0.5, static_cast<double>(hop_));
  std::vector<std::pair<std::string, double>> next;
  for (const auto& [node, path_weight] : frontier_) {
    const auto edges = adj.find(node);
    if (edges == adj.end()) continue;
    for (const auto& [target, edge_weight] : edges->second) {
      if (!visited_.insert(target).second) continue;
      const double weight = path_weight * edge_weight;
      found_.push_back(Neighbor{.id = target, .hop = hop_, .weight = decay * weight});
      next.emplace_back(target, weight);
    }
  }
  frontier_ = std::move(next);
}

}  // namespace internal

std::vector<Neighbor> bfs_neighbors(const Adjacency& adj, const std::string& entity_id,
                                    std::int64_t depth) {
  internal::BfsWalk walk(entity_id, depth);
  while (walk.more()) walk.advance(adj);
  return std::move(walk).take();
}

Weights aggregate_chunk_scores(const Membership& membership, const Weights& weighted) {
  Weights scores;
  for (const auto& [entity, weight] : weighted) {
    const std::vector<std::string>* chunks = membership.get(entity);
    if (chunks == nullptr) continue;
    for (const std::string& chunk : *chunks) scores[chunk] += weight;
  }
  return scores;
}

const InMemoryGraphStore::Graph* InMemoryGraphStore::graph(
    const std::optional<std::string>& tenant) const {
  return graphs_.get(resolve_tenant(tenant));
}

InMemoryGraphStore::Graph& InMemoryGraphStore::writable_graph(
    const std::optional<std::string>& tenant) {
  return graphs_[resolve_tenant(tenant)];
}

std::optional<Entity> InMemoryGraphStore::stored_entity(
    const std::string& id, const std::optional<std::string>& tenant) const {
  const Graph* held = graph(tenant);
  const Entity* entity = held ? held->entities.get(id) : nullptr;
  return entity ? std::optional<Entity>(*entity) : std::nullopt;
}

async::Task<std::string> InMemoryGraphStore::do_upsert_entity(std::string name, std::string type,
                                                              std::optional<std::string> tenant) {
  std::string id = normalize_entity(name);
  if (id.empty()) co_return id;
  Graph& graph = writable_graph(tenant);
  if (!graph.entities.contains(id)) {
    graph.entities.insert_or_assign(
        id, Entity{.id = id, .name = host::unicode::strip(name), .type = std::move(type)});
  }
  co_return id;
}

async::Task<void> InMemoryGraphStore::do_upsert_relation(std::string source_id,
                                                         std::string target_id, std::string type,
                                                         double weight,
                                                         std::optional<std::string> tenant) {
  std::vector<Relation>& relations = writable_graph(tenant).adj[source_id];
  for (Relation& relation : relations) {
    if (relation.target_id == target_id && relation.type == type) {
      relation.weight += weight;
      co_return;
    }
  }
  relations.push_back(Relation{.source_id = std::move(source_id),
                               .target_id = std::move(target_id),
                               .type = std::move(type),
                               .weight = weight});
}

async::Task<void> InMemoryGraphStore::do_add_membership(std::string entity_id, std::string chunk_id,
                                                        std::optional<std::string> tenant) {
  writable_graph(tenant).membership[entity_id].insert_or_assign(std::move(chunk_id), true);
  co_return;
}

async::Task<std::vector<std::string>> InMemoryGraphStore::do_resolve_entities(
    std::vector<std::string> names, std::optional<std::string> tenant) {
  const Graph* held = graph(tenant);
  std::vector<std::string> ids;
  host::TextHashSet taken;
  for (const std::string& name : names) {
    std::string id = normalize_entity(name);
    if (id.empty() || held == nullptr || !held->entities.contains(id)) continue;
    if (taken.insert(id).second) ids.push_back(std::move(id));
  }
  co_return ids;
}

async::Task<std::vector<Neighbor>> InMemoryGraphStore::do_neighbors(
    std::string entity_id, std::int64_t depth, std::optional<std::string> tenant) {
  internal::check_count(depth, "depth");
  const Graph* held = graph(tenant);
  if (held == nullptr || !held->entities.contains(entity_id)) co_return std::vector<Neighbor>{};
  // Each hop reads the relations of its frontier only: a short walk costs what it visits, not
  // the size of the tenant's graph.
  internal::BfsWalk walk(entity_id, depth);
  while (walk.more()) {
    Adjacency adj;
    for (const std::string& id : walk.frontier_ids()) {
      const std::vector<Relation>* relations = held->adj.get(id);
      if (relations == nullptr) continue;
      auto& edges = adj[id];
      for (const Relation& relation : *relations) {
        edges.emplace_back(relation.target_id, relation.weight);
      }
    }
    walk.advance(adj);
  }
  co_return std::move(walk).take();
}

async::Task<Weights> InMemoryGraphStore::do_chunks_for_entities(Weights weighted,
                                                                std::optional<std::string> tenant) {
  const Graph* held = graph(tenant);
  Membership membership;
  for (const auto& [entity, weight] : weighted) {
    std::vector<std::string>& chunks = membership[entity];
    if (held == nullptr) continue;
    if (const auto* members = held->membership.get(entity)) {
      for (const auto& [chunk, present] : *members) chunks.push_back(chunk);
    }
  }
  co_return aggregate_chunk_scores(membership, weighted);
}

async::Task<std::vector<Edge>> InMemoryGraphStore::do_export_edges(
    std::optional<std::string> tenant) {
  const Graph* held = graph(tenant);
  std::vector<Edge> edges;
  if (held == nullptr) co_return edges;
  for (const auto& [source, relations] : held->adj) {
    host::OrderedMap<std::string, double> sums;
    for (const Relation& relation : relations) sums[relation.target_id] += relation.weight;
    for (const auto& [target, sum] : sums) edges.emplace_back(source, target, sum);
  }
  co_return edges;
}

async::Task<std::vector<std::string>> InMemoryGraphStore::do_entity_ids(
    std::optional<std::string> tenant) {
  const Graph* held = graph(tenant);
  std::vector<std::string> ids = held ? held->entities.keys() : std::vector<std::string>{};
  // UTF-8 byte order is code-point order.
  std::sort(ids.begin(), ids.end());
  co_return ids;
}

}  // namespace korvel::runtime::knowledge
