#include "korvel/runtime/knowledge/internal/graph_database.hpp"

#include <algorithm>
#include <utility>

#include "korvel/host/ordered_map.hpp"
#include "korvel/host/text_hash.hpp"

namespace korvel::runtime::knowledge::internal {
namespace {

using infrastructure::sqlite::Statement;
using infrastructure::sqlite::StatementCache;
using infrastructure::sqlite::StatementLease;
using infrastructure::sqlite::Transaction;

// The tables a later run finds again in the same file.
constexpr const char* SCHEMA[] = {
    "CREATE TABLE IF NOT EXISTS entities (tenant TEXT NOT NULL, id TEXT NOT NULL, name TEXT NOT "
    "NULL, type TEXT NOT NULL DEFAULT 'UNKNOWN', PRIMARY KEY(tenant, id))",
    "CREATE TABLE IF NOT EXISTS relations (tenant TEXT NOT NULL, source_id TEXT NOT NULL, "
    "target_id TEXT NOT NULL, type TEXT NOT NULL, weight REAL NOT NULL DEFAULT 1.0, "
    "UNIQUE(tenant, source_id, target_id, type))",
    "CREATE INDEX IF NOT EXISTS idx_rel_src ON relations(tenant, source_id)",
    "CREATE TABLE IF NOT EXISTS membership (tenant TEXT NOT NULL, entity_id TEXT NOT NULL, "
    "chunk_id TEXT NOT NULL, UNIQUE(tenant, entity_id, chunk_id))",
};

constexpr const char* INSERT_ENTITY =
    "INSERT OR IGNORE INTO entities(tenant,id,name,type) VALUES(?,?,?,?)";
constexpr const char* UPSERT_RELATION =
    "INSERT INTO relations(tenant,source_id,target_id,type,weight) VALUES(?,?,?,?,?) ON "
    "CONFLICT(tenant,source_id,target_id,type) DO UPDATE SET weight = weight + excluded.weight";
constexpr const char* INSERT_MEMBERSHIP =
    "INSERT OR IGNORE INTO membership(tenant,entity_id,chunk_id) VALUES(?,?,?)";

// Ids bound into one frontier read; SQLite's default limit on parameters is far above.
constexpr std::size_t FRONTIER_CHUNK = 500;

// Binds `values` to the parameters in order and runs the statement once.
template <class... Values>
void step_with(Statement& stmt, const Values&... values) {
  int position = 0;
  (stmt.bind(++position, values), ...);
  stmt.step();
}

template <class... Visitors>
struct Overloaded : Visitors... {
  using Visitors::operator()...;
};
template <class... Visitors>
Overloaded(Visitors...) -> Overloaded<Visitors...>;

}  // namespace

GraphDatabase::GraphDatabase(std::string path) : path_(std::move(path)) { db(); }

StatementCache& GraphDatabase::db() {
  if (!db_) db_ = std::make_unique<StatementCache>(path_, SCHEMA);
  return *db_;
}

void GraphDatabase::write(GraphWrites::Batch& batch) {
  StatementCache& db = this->db();
  infrastructure::sqlite::commit_each(db.conn(), batch, [&](const GraphWrite& write) {
    std::visit(Overloaded{[&](const EntityWrite& w) {
                            step_with(*db.prepare(INSERT_ENTITY), w.tenant, w.id, w.name, w.type);
                          },
                          [&](const RelationWrite& w) {
                            step_with(*db.prepare(UPSERT_RELATION), w.tenant, w.source_id,
                                      w.target_id, w.type, w.weight);
                          },
                          [&](const MembershipWrite& w) {
                            step_with(*db.prepare(INSERT_MEMBERSHIP), w.tenant, w.entity_id,
                                      w.chunk_id);
                          }},
               write);
  });
}

bool GraphDatabase::has_entity(const std::string& tenant, const std::string& id) {
  const StatementLease stmt = db().prepare("SELECT 1 FROM entities WHERE tenant=? AND id=?");
  stmt->bind(1, tenant);
  stmt->bind(2, id);
  return stmt->step();
}

std::vector<std::string> GraphDatabase::resolve_entities(const std::string& tenant,
                                                         const std::vector<std::string>& names) {
  std::vector<std::string> ids;
  host::TextHashSet placed;
  // One stored state for every lookup: a writer committing between two is not half seen.
  Transaction tx(db().conn());
  for (const std::string& name : names) {
    std::string id = normalize_entity(name);
    if (id.empty() || placed.contains(id) || !has_entity(tenant, id)) continue;
    placed.insert(id);
    ids.push_back(std::move(id));
  }
  tx.commit();
  return ids;
}

std::vector<Neighbor> GraphDatabase::neighbors(const std::string& tenant,
                                               const std::string& entity_id, std::int64_t depth) {
  BfsWalk walk(entity_id, depth);
  // One stored state for the whole walk: a writer committing between two hops would give a graph
  // that was never stored.
  Transaction tx(db().conn());
  if (!has_entity(tenant, entity_id)) return {};
  while (walk.more()) {
    // Only the frontier's relations, each source's in the order they were first stored: the
    // walk a read of every relation of the tenant would take.
    const std::vector<std::string> frontier = walk.frontier_ids();
    Adjacency adj;
    for (std::size_t first = 0; first < frontier.size(); first += FRONTIER_CHUNK) {
      const std::size_t count = std::min(FRONTIER_CHUNK, frontier.size() - first);
      std::string sql =
          "SELECT source_id,target_id,weight FROM relations WHERE tenant=? AND source_id IN (?";
      for (std::size_t i = 1; i < count; ++i) sql += ",?";
      sql += ") ORDER BY rowid";
      Statement stmt(db().conn(), sql);
      stmt.bind(1, tenant);
      for (std::size_t i = 0; i < count; ++i)
        stmt.bind(static_cast<int>(i + 2), frontier[first + i]);
      while (stmt.step()) {
        adj[std::string(stmt.text(0))].emplace_back(std::string(stmt.text(1)), stmt.real(2));
      }
    }
    walk.advance(adj);
  }
  tx.commit();
  return std::move(walk).take();
}

Weights GraphDatabase::chunks_for_entities(const std::string& tenant, const Weights& weighted) {
  Membership membership;
  // One stored state for every entity's chunks.
  Transaction tx(db().conn());
  {
    const StatementLease stmt = db().prepare(
        "SELECT chunk_id FROM membership WHERE tenant=? AND entity_id=? ORDER BY rowid");
    for (const auto& [entity, weight] : weighted) {
      std::vector<std::string>& chunks = membership[entity];
      stmt->reset();
      stmt->bind(1, tenant);
      stmt->bind(2, entity);
      while (stmt->step()) chunks.emplace_back(stmt->text(0));
    }
  }
  tx.commit();
  return aggregate_chunk_scores(membership, weighted);
}

std::vector<Edge> GraphDatabase::export_edges(const std::string& tenant) {
  // Sources in ascending order, each one's pairs in the order of their first relation.
  const StatementLease stmt = db().prepare(
      "SELECT source_id,target_id,weight FROM relations WHERE tenant=? ORDER BY source_id, rowid");
  stmt->bind(1, tenant);
  std::vector<Edge> edges;
  std::string source;
  host::OrderedMap<std::string, double> sums;  // the current source's targets
  auto flush = [&] {
    for (const auto& [target, sum] : sums) edges.emplace_back(source, target, sum);
    sums.clear();
  };
  while (stmt->step()) {
    if (stmt->text(0) != source) {
      flush();
      source = stmt->text(0);
    }
    sums[std::string(stmt->text(1))] += stmt->real(2);
  }
  flush();
  return edges;
}

std::vector<std::string> GraphDatabase::entity_ids(const std::string& tenant) {
  // SQLite's binary order over UTF-8 is code-point order.
  const StatementLease stmt = db().prepare("SELECT id FROM entities WHERE tenant=? ORDER BY id");
  stmt->bind(1, tenant);
  std::vector<std::string> ids;
  while (stmt->step()) ids.emplace_back(stmt->text(0));
  return ids;
}

}  // namespace korvel::runtime::knowledge::internal
