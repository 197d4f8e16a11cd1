#include "korvel/runtime/knowledge/graph_store_sqlite.hpp"

#include <utility>

#include "korvel/host/unicode.hpp"
#include "korvel/runtime/knowledge/internal/graph_database.hpp"
#include "korvel/runtime/knowledge/selection.hpp"

namespace korvel::runtime::knowledge {

struct SqliteGraphStore::Writes {
  Writes(infrastructure::sqlite::SerialWorker& worker, std::shared_ptr<internal::GraphDatabase> db)
      : queue(worker,
              [db = std::move(db)](internal::GraphWrites::Batch& batch) { db->write(batch); }) {}
  internal::GraphWrites queue;
};

SqliteGraphStore::SqliteGraphStore(std::string path)
    : db_(std::make_shared<internal::GraphDatabase>(std::move(path))),
      writes_(std::make_unique<Writes>(worker_, db_)) {}

SqliteGraphStore::~SqliteGraphStore() = default;

void SqliteGraphStore::close() {
  worker_.close([db = db_] { db->close(); });
}

template <class Body>
auto SqliteGraphStore::run(Body body) {
  return worker_.run([db = db_, body = std::move(body)]() mutable { return body(*db); });
}

async::Task<std::string> SqliteGraphStore::do_upsert_entity(std::string name, std::string type,
                                                            std::optional<std::string> tenant) {
  std::string id = normalize_entity(name);
  if (id.empty()) co_return id;
  co_await writes_->queue.write(internal::EntityWrite{.tenant = resolve_tenant(tenant),
                                                      .id = id,
                                                      .name = host::unicode::strip(name),
                                                      .type = std::move(type)});
  co_return id;
}

async::Task<void> SqliteGraphStore::do_upsert_relation(std::string source_id, std::string target_id,
                                                       std::string type, double weight,
                                                       std::optional<std::string> tenant) {
  co_await writes_->queue.write(internal::RelationWrite{.tenant = resolve_tenant(tenant),
                                                        .source_id = std::move(source_id),
                                                        .target_id = std::move(target_id),
                                                        .type = std::move(type),
                                                        .weight = weight});
}

async::Task<void> SqliteGraphStore::do_add_membership(std::string entity_id, std::string chunk_id,
                                                      std::optional<std::string> tenant) {
  co_await writes_->queue.write(internal::MembershipWrite{.tenant = resolve_tenant(tenant),
                                                          .entity_id = std::move(entity_id),
                                                          .chunk_id = std::move(chunk_id)});
}

async::Task<std::vector<std::string>> SqliteGraphStore::do_resolve_entities(
    std::vector<std::string> names, std::optional<std::string> tenant) {
  co_return co_await run(
      [tenant = resolve_tenant(tenant), names = std::move(names)](internal::GraphDatabase& db) {
        return db.resolve_entities(tenant, names);
      });
}

async::Task<std::vector<Neighbor>> SqliteGraphStore::do_neighbors(
    std::string entity_id, std::int64_t depth, std::optional<std::string> tenant) {
  internal::check_count(depth, "depth");
  co_return co_await run(
      [tenant = resolve_tenant(tenant), entity_id = std::move(entity_id),
       depth](internal::GraphDatabase& db) { return db.neighbors(tenant, entity_id, depth); });
}

async::Task<Weights> SqliteGraphStore::do_chunks_for_entities(Weights weighted,
                                                              std::optional<std::string> tenant) {
  co_return co_await run([tenant = resolve_tenant(tenant),
                          weighted = std::move(weighted)](internal::GraphDatabase& db) {
    return db.chunks_for_entities(tenant, weighted);
  });
}

async::Task<std::vector<Edge>> SqliteGraphStore::do_export_edges(
    std::optional<std::string> tenant) {
  co_return co_await run([tenant = resolve_tenant(tenant)](internal::GraphDatabase& db) {
    return db.export_edges(tenant);
  });
}

async::Task<std::vector<std::string>> SqliteGraphStore::do_entity_ids(
    std::optional<std::string> tenant) {
  co_return co_await run([tenant = resolve_tenant(tenant)](internal::GraphDatabase& db) {
    return db.entity_ids(tenant);
  });
}

}  // namespace korvel::runtime::knowledge
