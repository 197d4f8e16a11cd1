#include "korvel/memory/graph.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <utility>

#include "korvel/host/errors.hpp"
#include "korvel/host/text_hash.hpp"
#include "korvel/logging/named_logger.hpp"
#include "korvel/memory/contradiction.hpp"

namespace korvel::memory {

namespace {

constexpr std::string_view DEFAULT_TENANT = "__default__";

using Field = std::vector<std::string> MemoryRecord::*;
const std::array<std::pair<Field, const char*>, 4> RELATIONSHIP_FIELDS{{
    {&MemoryRecord::related_to, "related_to"},
    {&MemoryRecord::derived_from, "derived_from"},
    {&MemoryRecord::contradicts, "contradicts"},
    {&MemoryRecord::supports, "supports"},
}};

template <class Entry>
const std::vector<Entry>* find_list(
    const host::TextHashMap<host::TextHashMap<std::vector<Entry>>>& index,
    const std::string& tenant, const std::string& id) {
  const auto by_tenant = index.find(tenant);
  if (by_tenant == index.end()) return nullptr;
  const auto list = by_tenant->second.find(id);
  return list == by_tenant->second.end() ? nullptr : &list->second;
}

Embedding embedding_of(const MemoryRecord& record) {
  if (!record.embedding) return std::nullopt;
  return std::span<const double>(*record.embedding);
}

}  // namespace

std::string MemoryGraph::resolve_tenant(const Tenant& tenant) {
  if (tenant && *tenant == DEFAULT_TENANT) {
    throw ValueError(
        "tenant='__default__' is reserved for the implicit default namespace; pass tenant=None "
        "instead.");
  }
  return tenant ? *tenant : std::string(DEFAULT_TENANT);
}

void MemoryGraph::create(const std::string& source, const std::string& target,
                         const std::string& relationship, const Value& properties,
                         const Tenant& tenant) {
  Value stored = properties.is_object() && !properties.empty() ? properties : Value::object();
  const std::string t = resolve_tenant(tenant);
  edges_[t][source].push_back({target, relationship, std::move(stored)});
  reverse_[t][target].push_back({source, relationship});
}

bool MemoryGraph::delete_relationship(const std::string& source, const std::string& target,
                                      const std::optional<std::string>& relationship,
                                      const Tenant& tenant) {
  const std::string t = resolve_tenant(tenant);
  auto matches = [&](const std::string& id, const std::string& wanted, const std::string& rel) {
    return id == wanted && (!relationship || rel == *relationship);
  };
  bool deleted = false;
  if (auto by_tenant = edges_.find(t); by_tenant != edges_.end()) {
    if (auto list = by_tenant->second.find(source); list != by_tenant->second.end()) {
      deleted |= std::erase_if(list->second, [&](const Edge& e) {
                   return matches(e.target, target, e.relationship);
                 }) > 0;
    }
  }
  if (auto by_tenant = reverse_.find(t); by_tenant != reverse_.end()) {
    if (auto list = by_tenant->second.find(target); list != by_tenant->second.end()) {
      deleted |= std::erase_if(list->second, [&](const Back& b) {
                   return matches(b.source, source, b.relationship);
                 }) > 0;
    }
  }
  return deleted;
}

std::int64_t MemoryGraph::rehydrate(const std::vector<RecordRef>& records, const Tenant& tenant) {
  const std::string t = resolve_tenant(tenant);
  std::int64_t added = 0;
  for (const RecordRef& record : records) {
    if (!record || record->tenant != t || record->is_deleted) continue;
    std::set<std::pair<std::string, std::string>> present;
    if (const auto* list = find_list(edges_, t, record->id)) {
      for (const Edge& e : *list) present.emplace(e.target, e.relationship);
    }
    for (const auto& [field, relationship] : RELATIONSHIP_FIELDS) {
      for (const std::string& id : (*record).*field) {
        if (!present.emplace(id, relationship).second) continue;
        create(record->id, id, relationship, Value(), t);
        ++added;
      }
    }
  }
  return added;
}

async::Task<std::int64_t> MemoryGraph::ensure_rehydrated(Tenant tenant) {
  if (!record_source_) co_return 0;
  const std::string t = resolve_tenant(tenant);
  if (rehydrated_.count(t) || t == DEFAULT_TENANT) co_return 0;
  auto guard = co_await rehydrate_lock_.scoped();
  if (rehydrated_.count(t)) co_return 0;
  std::int64_t added = 0;
  bool loaded = false;
  try {
    const std::vector<RecordRef> records = co_await record_source_(t);
    added = rehydrate(records, t);
    loaded = true;
  } catch (const std::exception& error) {
    logging::get_named_logger("korvel.memory.graph")
        ->warning(
            "memory graph rehydration failed; traversal continues with this process's "
            "edges only",
            Value{{"tenant", t},
                  {"error", error.what()},
                  {"error_type", host::class_name_of(error)}});
  }
  if (!loaded) co_return 0;
  rehydrated_.insert(t);
  co_return added;
}

void MemoryGraph::store_record_relationships(const MemoryRecord& record, const Tenant& tenant) {
  const Tenant t = tenant ? Tenant(resolve_tenant(tenant)) : Tenant(record.tenant);
  for (const auto& [field, relationship] : RELATIONSHIP_FIELDS) {
    for (const std::string& id : record.*field) create(record.id, id, relationship, Value(), t);
  }
}

async::Task<Value> MemoryGraph::get_relationships(std::string node_id, std::string direction,
                                                  Tenant tenant) {
  co_await ensure_rehydrated(tenant);
  const std::string t = resolve_tenant(tenant);
  Value results = Value::array();
  if (direction == "outgoing" || direction == "both") {
    if (const auto* list = find_list(edges_, t, node_id)) {
      for (const Edge& e : *list) {
        results.push_back({{"source", node_id},
                           {"target", e.target},
                           {"relationship", e.relationship},
                           {"properties", e.properties}});
      }
    }
  }
  if (direction == "incoming" || direction == "both") {
    if (const auto* list = find_list(reverse_, t, node_id)) {
      for (const Back& b : *list) {
        results.push_back({{"source", b.source},
                           {"target", node_id},
                           {"relationship", b.relationship},
                           {"properties", Value::object()}});
      }
    }
  }
  co_return results;
}

async::Task<Value> MemoryGraph::traverse(std::string start, std::optional<std::string> relationship,
                                         std::int64_t depth, Tenant tenant) {
  co_await ensure_rehydrated(tenant);
  const std::string t = resolve_tenant(tenant);
  Value results = Value::array();
  host::TextHashSet visited;
  const bool filtered = relationship && !relationship->empty();
  // An explicit stack of (node, level, next edge) keeps the recursive pre-order without
  // recursion, so a long chain cannot exhaust the call stack.
  struct Frame {
    std::string node;
    std::int64_t level;
    std::size_t next = 0;
  };
  std::vector<Frame> stack;
  auto enter = [&](const std::string& node, std::int64_t level) {
    if (level > depth || visited.count(node)) return;
    visited.insert(node);
    stack.push_back({node, level});
  };
  enter(start, 1);
  while (!stack.empty()) {
    Frame& frame = stack.back();
    const auto* list = find_list(edges_, t, frame.node);
    if (!list || frame.next >= list->size()) {
      stack.pop_back();
      continue;
    }
    const Edge& e = (*list)[frame.next++];
    if (filtered && e.relationship != *relationship) continue;
    if (visited.count(e.target)) continue;
    results.push_back({{"id", e.target},
                       {"relationship", e.relationship},
                       {"depth", frame.level},
                       {"properties", e.properties}});
    const std::int64_t level = frame.level + 1;
    const std::string target = e.target;  // `frame` may move when the stack grows
    enter(target, level);
  }
  co_return results;
}

async::Task<Value> MemoryGraph::find_related(MemoryRecord record, std::int64_t max_depth,
                                             Tenant tenant) {
  co_return co_await traverse(record.id, std::nullopt, max_depth, std::move(tenant));
}

async::Task<Value> MemoryGraph::detect_contradictions(MemoryRecord record,
                                                      std::vector<MemoryRecord> existing,
                                                      Tenant tenant) {
  Value found = Value::array();
  const Value edges = co_await get_relationships(record.id, "outgoing", std::move(tenant));
  for (const Value& edge : edges) {
    if (edge["relationship"] != "contradicts") continue;
    found.push_back({{"type", "explicit"},
                     {"source", record.id},
                     {"target", edge["target"]},
                     {"confidence", 1.0}});
  }
  for (const MemoryRecord& other : existing) {
    if (other.id == record.id) continue;
    const auto signal = contradiction_signal(record.content, other.content, embedding_of(record),
                                             embedding_of(other));
    if (!signal) continue;
    Value shared = Value::array();
    for (const std::string& word : signal->shared_words) shared.push_back(word);
    found.push_back({{"type", "content_based"},
                     {"source", record.id},
                     {"target", other.id},
                     {"confidence", signal->confidence},
                     {"shared_words", shared},
                     {"reason", signal->reason},
                     {"method", signal->method},
                     {"opposition", signal->opposition}});
  }
  co_return found;
}

std::int64_t MemoryGraph::node_count() const {
  std::int64_t count = 0;
  for (const auto& [_, nodes] : edges_) count += static_cast<std::int64_t>(nodes.size());
  for (const auto& [_, nodes] : reverse_) count += static_cast<std::int64_t>(nodes.size());
  return count;
}

std::int64_t MemoryGraph::edge_count() const {
  std::int64_t count = 0;
  for (const auto& [_, nodes] : edges_) {
    for (const auto& [__, list] : nodes) count += static_cast<std::int64_t>(list.size());
  }
  return count;
}

}  // namespace korvel::memory
