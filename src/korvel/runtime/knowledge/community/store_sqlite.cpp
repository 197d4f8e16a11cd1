#include "korvel/runtime/knowledge/community/store_sqlite.hpp"

#include <utility>

#include "korvel/runtime/knowledge/community/internal/community_database.hpp"
#include "korvel/runtime/knowledge/tenancy.hpp"

namespace korvel::runtime::knowledge::community {

struct SqliteCommunityStore::Writes {
  Writes(infrastructure::sqlite::SerialWorker& worker,
         std::shared_ptr<internal::CommunityDatabase> db)
      : queue(worker,
              [db = std::move(db)](internal::StoreWrites::Batch& batch) { db->write(batch); }) {}
  internal::StoreWrites queue;
};

SqliteCommunityStore::SqliteCommunityStore(std::string path)
    : db_(std::make_shared<internal::CommunityDatabase>(std::move(path))),
      writes_(std::make_unique<Writes>(worker_, db_)) {}

SqliteCommunityStore::~SqliteCommunityStore() = default;

void SqliteCommunityStore::close() {
  worker_.close([db = db_] { db->close(); });
}

template <class Body>
auto SqliteCommunityStore::run(Body body) {
  return worker_.run([db = db_, body = std::move(body)]() mutable { return body(*db); });
}

async::Task<void> SqliteCommunityStore::do_upsert_community(Community community,
                                                            std::optional<std::string> tenant) {
  // Resolved and encoded on the loop: a refused tenant or an id that is not UTF-8 fails before
  // the database is touched.
  internal::CommunityWrite write{.tenant = resolve_tenant(tenant),
                                 .id = std::move(community.id),
                                 .level = community.level,
                                 .parent_id = std::move(community.parent_id),
                                 .members_json = internal::dump_ids(community.member_entity_ids),
                                 .children_json = internal::dump_ids(community.child_ids)};
  co_await writes_->queue.write(std::move(write));
}

async::Task<std::vector<Community>> SqliteCommunityStore::do_communities(
    std::int64_t level, std::optional<std::string> tenant) {
  co_return co_await run([tenant = resolve_tenant(tenant), level](internal::CommunityDatabase& db) {
    return db.communities(tenant, level);
  });
}

async::Task<std::vector<Community>> SqliteCommunityStore::do_all_communities(
    std::optional<std::string> tenant) {
  co_return co_await run([tenant = resolve_tenant(tenant)](internal::CommunityDatabase& db) {
    return db.communities(tenant, std::nullopt);
  });
}

async::Task<std::optional<Community>> SqliteCommunityStore::do_community_by_id(
    std::string community_id, std::optional<std::string> tenant) {
  co_return co_await run([tenant = resolve_tenant(tenant), id = std::move(community_id)](
                             internal::CommunityDatabase& db) { return db.community(tenant, id); });
}

async::Task<void> SqliteCommunityStore::do_upsert_report(CommunityReport report,
                                                         std::optional<std::string> tenant) {
  co_await writes_->queue.write(
      internal::ReportWrite{.tenant = resolve_tenant(tenant), .report = std::move(report)});
}

async::Task<std::optional<CommunityReport>> SqliteCommunityStore::do_report(
    std::string community_id, std::optional<std::string> tenant) {
  co_return co_await run([tenant = resolve_tenant(tenant), id = std::move(community_id)](
                             internal::CommunityDatabase& db) { return db.report(tenant, id); });
}

async::Task<void> SqliteCommunityStore::do_clear(std::optional<std::string> tenant) {
  co_await writes_->queue.write(internal::ClearWrite{.tenant = resolve_tenant(tenant)});
}

}  // namespace korvel::runtime::knowledge::community
