// The blocking bodies of the SQLite graph store: its one connection, its tables and its
// statements. Every member but the constructor runs on the store's thread as one body of its
// worker; `close` runs on the loop thread while no body runs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "korvel/infrastructure/sqlite/statement_cache.hpp"
#include "korvel/infrastructure/sqlite/write_queue.hpp"
#include "korvel/runtime/knowledge/graph_store.hpp"

namespace korvel::runtime::knowledge::internal {

// Tenants here are resolved ones.
struct EntityWrite {
  std::string tenant, id, name, type;
};
struct RelationWrite {
  std::string tenant, source_id, target_id, type;
  double weight;
};
struct MembershipWrite {
  std::string tenant, entity_id, chunk_id;
};
using GraphWrite = std::variant<EntityWrite, RelationWrite, MembershipWrite>;
using GraphWrites = infrastructure::sqlite::WriteQueue<GraphWrite>;

class GraphDatabase {
 public:
  // Opens the database and creates the tables that are missing.
  explicit GraphDatabase(std::string path);

  // Every write in one transaction, each in a savepoint of its own.
  void write(GraphWrites::Batch& batch);
  // Each read answers one stored state: a read of several statements runs them in one read
  // transaction, so another connection's commit is seen whole or not at all.
  std::vector<std::string> resolve_entities(const std::string& tenant,
                                            const std::vector<std::string>& names);
  std::vector<Neighbor> neighbors(const std::string& tenant, const std::string& entity_id,
                                  std::int64_t depth);
  Weights chunks_for_entities(const std::string& tenant, const Weights& weighted);
  std::vector<Edge> export_edges(const std::string& tenant);
  std::vector<std::string> entity_ids(const std::string& tenant);
  // Drops the connection; the next body opens it again and creates the missing tables.
  void close() noexcept { db_.reset(); }

 private:
  // The connection with its statements, each prepared once while the connection stays open.
  infrastructure::sqlite::StatementCache& db();
  bool has_entity(const std::string& tenant, const std::string& id);

  std::string path_;
  std::unique_ptr<infrastructure::sqlite::StatementCache> db_;
};

}  // namespace korvel::runtime::knowledge::internal
