#include "korvel/runtime/knowledge/community/internal/community_database.hpp"

#include <utility>

#include "korvel/host/errors.hpp"
#include "korvel/host/json.hpp"

namespace korvel::runtime::knowledge::community::internal {
namespace {

using infrastructure::sqlite::Connection;
using infrastructure::sqlite::Statement;

// The tables a later run finds again in the same file.
constexpr const char* SCHEMA[] = {
    "CREATE TABLE IF NOT EXISTS communities (tenant TEXT NOT NULL, id TEXT NOT NULL, level "
    "INTEGER NOT NULL, parent_id TEXT, members_json TEXT NOT NULL DEFAULT '[]', children_json TEXT "
    "NOT NULL DEFAULT '[]', PRIMARY KEY(tenant, id))",
    "CREATE TABLE IF NOT EXISTS reports (tenant TEXT NOT NULL, community_id TEXT NOT NULL, level "
    "INTEGER NOT NULL, title TEXT NOT NULL DEFAULT '', summary TEXT NOT NULL DEFAULT '', rank REAL "
    "NOT NULL DEFAULT 0.0, PRIMARY KEY(tenant, community_id))",
};

constexpr const char* UPSERT_COMMUNITY =
    "INSERT OR REPLACE INTO communities(tenant,id,level,parent_id,members_json,children_json) "
    "VALUES(?,?,?,?,?,?)";
constexpr const char* UPSERT_REPORT =
    "INSERT OR REPLACE INTO reports(tenant,community_id,level,title,summary,rank) "
    "VALUES(?,?,?,?,?,?)";
constexpr const char* CLEAR_COMMUNITIES = "DELETE FROM communities WHERE tenant=?";
constexpr const char* CLEAR_REPORTS = "DELETE FROM reports WHERE tenant=?";
constexpr const char* COMMUNITIES_OF_LEVEL =
    "SELECT id,level,parent_id,members_json,children_json FROM communities WHERE tenant=? AND "
    "level=? ORDER BY id";
constexpr const char* ALL_COMMUNITIES =
    "SELECT id,level,parent_id,members_json,children_json FROM communities WHERE tenant=? ORDER "
    "BY level, id";
constexpr const char* COMMUNITY_BY_ID =
    "SELECT id,level,parent_id,members_json,children_json FROM communities WHERE tenant=? AND "
    "id=?";
constexpr const char* REPORT_BY_ID =
    "SELECT community_id,level,title,summary,rank FROM reports WHERE tenant=? AND community_id=?";

// Binds `values` to the parameters in order and runs the statement once.
template <class... Values>
void run_once(Statement& stmt, const Values&... values) {
  int position = 0;
  (stmt.bind(++position, values), ...);
  stmt.step();
}

Community read_community(const Statement& row) {
  return Community{.id = std::string(row.text(0)),
                   .level = row.int64(1),
                   .member_entity_ids = load_ids(row.text(3)),
                   .parent_id = row.optional_text(2),
                   .child_ids = load_ids(row.text(4))};
}

// Runs one queued write with the batch's statements.
struct WriteOne {
  Statement& community;
  Statement& report;
  Statement& clear_communities;
  Statement& clear_reports;

  void operator()(const CommunityWrite& w) const {
    community.reset();
    run_once(community, w.tenant, w.id, w.level, w.parent_id, w.members_json, w.children_json);
  }
  void operator()(const ReportWrite& w) const {
    const CommunityReport& r = w.report;
    report.reset();
    run_once(report, w.tenant, r.community_id, r.level, r.title, r.summary, r.rank);
  }
  void operator()(const ClearWrite& w) const {
    // Both deletions share the write's savepoint: a failure of the second undoes the first.
    clear_communities.reset();
    run_once(clear_communities, w.tenant);
    clear_reports.reset();
    run_once(clear_reports, w.tenant);
  }
};

}  // namespace

std::string dump_ids(const std::set<std::string>& ids) {
  Value list = Value::array();
  for (const std::string& id : ids) list.push_back(id);
  return json_dumps(list);
}

std::set<std::string> load_ids(std::string_view raw) {
  const Value list = json_loads(raw);
  if (!list.is_array()) {
    throw ValueError("an id set must be a JSON array of texts, got " + std::string(raw));
  }
  std::set<std::string> ids;
  for (const Value& id : list) {
    if (!id.is_string()) {
      throw ValueError("an id set must be a JSON array of texts, got " + std::string(raw));
    }
    ids.insert(id.get<std::string>());
  }
  return ids;
}

CommunityDatabase::CommunityDatabase(std::string path) : path_(std::move(path)) { conn(); }

Connection& CommunityDatabase::conn() {
  if (!conn_) conn_ = infrastructure::sqlite::open_with_schema(path_, SCHEMA);
  return *conn_;
}

void CommunityDatabase::write(StoreWrites::Batch& batch) {
  Connection& db = conn();
  Statement community(db, UPSERT_COMMUNITY);
  Statement report(db, UPSERT_REPORT);
  Statement clear_communities(db, CLEAR_COMMUNITIES);
  Statement clear_reports(db, CLEAR_REPORTS);
  const WriteOne write_one{community, report, clear_communities, clear_reports};
  infrastructure::sqlite::commit_each(
      db, batch, [&](const StoreWrite& write) { std::visit(write_one, write); });
}

std::vector<Community> CommunityDatabase::communities(const std::string& tenant,
                                                      std::optional<std::int64_t> level) {
  // SQLite's binary order over UTF-8 is code-point order.
  Statement stmt(conn(), level ? COMMUNITIES_OF_LEVEL : ALL_COMMUNITIES);
  stmt.bind(1, tenant);
  if (level) stmt.bind(2, *level);
  std::vector<Community> found;
  while (stmt.step()) found.push_back(read_community(stmt));
  return found;
}

std::optional<Community> CommunityDatabase::community(const std::string& tenant,
                                                      const std::string& id) {
  Statement stmt(conn(), COMMUNITY_BY_ID);
  stmt.bind(1, tenant);
  stmt.bind(2, id);
  if (!stmt.step()) return std::nullopt;
  return read_community(stmt);
}

std::optional<CommunityReport> CommunityDatabase::report(const std::string& tenant,
                                                         const std::string& id) {
  Statement stmt(conn(), REPORT_BY_ID);
  stmt.bind(1, tenant);
  stmt.bind(2, id);
  if (!stmt.step()) return std::nullopt;
  return CommunityReport{.community_id = std::string(stmt.text(0)),
                         .level = stmt.int64(1),
                         .title = std::string(stmt.text(2)),
                         .summary = std::string(stmt.text(3)),
                         .rank = stmt.real(4)};
}

}  // namespace korvel::runtime::knowledge::community::internal
