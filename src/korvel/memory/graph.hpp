// The in-process relationship graph over memory records: directed, named edges with properties,
// one namespace per tenant, rebuilt lazily per tenant from the records' relationship fields.
//
// Edges live only in this process. Reads load a tenant's stored relationships once (one
// `async::Lock` serializes loads; a failing source is logged and retried on the next read).
// Results are `Value` maps: relationships {"source", "target", "relationship", "properties"} and
// hops {"id", "relationship", "depth", "properties"}. An absent tenant is the default namespace;
// passing "__default__" explicitly is a ValueError.
//
//   MemoryGraph graph(source);
//   graph.create("a", "b", "related_to", {}, "t1");
//   Value hops = co_await graph.traverse("a", std::nullopt, 2, "t1");
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvel/async/lock.hpp"
#include "korvel/async/task.hpp"
#include "korvel/host/text_hash.hpp"
#include "korvel/host/value.hpp"
#include "korvel/memory/record.hpp"

namespace korvel::memory {

using RecordRef = std::shared_ptr<const MemoryRecord>;
// The stored records of a tenant that feed the graph.
using RecordSource = std::function<async::Task<std::vector<RecordRef>>(std::string tenant)>;
using Tenant = std::optional<std::string>;

class MemoryGraph {
 public:
  explicit MemoryGraph(RecordSource record_source = nullptr)
      : record_source_(std::move(record_source)) {}

  // "__default__" for an absent tenant; ValueError for "__default__" itself.
  static std::string resolve_tenant(const Tenant& tenant);

  // Appends one edge (duplicates kept); a non-empty `properties` map is copied into it.
  void create(const std::string& source, const std::string& target, const std::string& relationship,
              const Value& properties = Value(), const Tenant& tenant = std::nullopt);
  // Removes every edge source -> target whose relationship matches (any, when absent); true when
  // something went.
  bool delete_relationship(const std::string& source, const std::string& target,
                           const std::optional<std::string>& relationship = std::nullopt,
                           const Tenant& tenant = std::nullopt);

  // Adds the records' relationship edges the graph does not hold yet; returns how many.
  std::int64_t rehydrate(const std::vector<RecordRef>& records,
                         const Tenant& tenant = std::nullopt);
  // Loads the tenant through the record source once per graph; the number of edges added.
  async::Task<std::int64_t> ensure_rehydrated(Tenant tenant = std::nullopt);
  // One edge per id in the record's relationship fields, without de-duplication. The tenant is
  // the record's when absent.
  void store_record_relationships(const MemoryRecord& record, const Tenant& tenant = std::nullopt);

  // direction: "outgoing", "incoming" or "both" (outgoing first); anything else lists nothing.
  async::Task<Value> get_relationships(std::string node_id, std::string direction = "outgoing",
                                       Tenant tenant = std::nullopt);
  // Depth-first pre-order walk of outgoing edges up to `depth` levels, the start never listed.
  async::Task<Value> traverse(std::string start, std::optional<std::string> relationship = {},
                              std::int64_t depth = 1, Tenant tenant = std::nullopt);
  async::Task<Value> find_related(MemoryRecord record, std::int64_t max_depth = 2,
                                  Tenant tenant = std::nullopt);
  // Declared ("contradicts" edges, confidence 1.0) then content-based signals, advisory included.
  async::Task<Value> detect_contradictions(MemoryRecord record, std::vector<MemoryRecord> existing,
                                           Tenant tenant = std::nullopt);

  // Forward keys plus reverse keys over all tenants (emptied keys still count).
  std::int64_t node_count() const;
  // Forward entries over all tenants.
  std::int64_t edge_count() const;

 private:
  struct Edge {
    std::string target;
    std::string relationship;
    Value properties;
  };
  struct Back {
    std::string source;
    std::string relationship;
  };
  template <class Entry>
  using Index = host::TextHashMap<host::TextHashMap<std::vector<Entry>>>;

  Index<Edge> edges_;
  Index<Back> reverse_;
  RecordSource record_source_;
  host::TextHashSet rehydrated_;
  async::Lock rehydrate_lock_;
};

}  // namespace korvel::memory
