// The blocking bodies of the SQLite community store: its one connection, its two tables and
// their statements. Every member but the constructor runs on the store's thread as one body of its
// worker; `close` runs on the loop thread while no body runs.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "korvel/infrastructure/sqlite/connection.hpp"
#include "korvel/infrastructure/sqlite/write_queue.hpp"
#include "korvel/runtime/knowledge/community/store.hpp"

namespace korvel::runtime::knowledge::community::internal {

// Tenants here are resolved ones; id sets are already in their column text.
struct CommunityWrite {
  std::string tenant, id;
  std::int64_t level;
  std::optional<std::string> parent_id;
  std::string members_json, children_json;
};
struct ReportWrite {
  std::string tenant;
  CommunityReport report;
};
struct ClearWrite {
  std::string tenant;
};
using StoreWrite = std::variant<CommunityWrite, ReportWrite, ClearWrite>;
using StoreWrites = infrastructure::sqlite::WriteQueue<StoreWrite>;

// The column text of an id set: a JSON array of the ids in code-point order, in the JSON writer's
// default form (", " between items, non-ASCII as \u escapes), so equal sets give equal text.
// ValueError for an id that is not UTF-8.
std::string dump_ids(const std::set<std::string>& ids);
// The ids of a column text; JsonDecodeError for text that is no JSON, ValueError for JSON that
// is not an array of texts. Repeats merge.
std::set<std::string> load_ids(std::string_view raw);

class CommunityDatabase {
 public:
  // Opens the database and creates the tables that are missing.
  explicit CommunityDatabase(std::string path);

  // Every write in one transaction, each in a savepoint of its own.
  void write(StoreWrites::Batch& batch);
  // The tenant's communities of `level` ascending by id, or of every level by (level, id).
  std::vector<Community> communities(const std::string& tenant, std::optional<std::int64_t> level);
  std::optional<Community> community(const std::string& tenant, const std::string& id);
  std::optional<CommunityReport> report(const std::string& tenant, const std::string& id);
  // Drops the connection; the next body opens it again and creates the missing tables.
  void close() noexcept { conn_.reset(); }

 private:
  infrastructure::sqlite::Connection& conn();

  std::string path_;
  std::unique_ptr<infrastructure::sqlite::Connection> conn_;
};

}  // namespace korvel::runtime::knowledge::community::internal
