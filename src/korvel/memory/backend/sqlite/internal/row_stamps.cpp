#include "korvel/memory/backend/sqlite/internal/row_stamps.hpp"

#include <optional>
#include <string>

#include "korvel/infrastructure/sqlite/sqlite_error.hpp"

namespace korvel::memory::backend::internal {
namespace {

// The triggers that number every other writer's writes.
std::string create_triggers() {
  // Stamps the row NEW with the number of this write. An INSERT OR REPLACE deletes the row it
  // replaces without running the delete trigger; the key's stamp is replaced here instead.
  const std::string stamp_new =
      "UPDATE memory_record_writes SET last = last + 1;"
      "INSERT OR REPLACE INTO memory_record_stamps (tenant, id, stamp, has_vector) VALUES "
      "(NEW.tenant, NEW.id, (SELECT last FROM memory_record_writes), "
      "NEW.embedding_json IS NOT NULL);";
  const std::string drop_old =
      "DELETE FROM memory_record_stamps WHERE tenant = OLD.tenant AND id = OLD.id;";
  return "CREATE TRIGGER memory_records_stamp_insert AFTER INSERT ON memory_records BEGIN " +
         stamp_new +
         " END;"
         "CREATE TRIGGER memory_records_stamp_update AFTER UPDATE ON memory_records BEGIN " +
         drop_old + stamp_new +
         " END;"
         "CREATE TRIGGER memory_records_stamp_delete AFTER DELETE ON memory_records BEGIN " +
         drop_old + " END;";
}

std::optional<std::int64_t> highest(Connection& conn, const char* sql) {
  Statement read(conn.handle(), sql);
  return read.step() ? stamp_at(read, 0) : std::nullopt;
}

// The number every row is stamped with when the stamps are made again: above every number the
// file still shows, so no cache of another process takes a row for one it already holds; 0 for a
// file that never had stamps.
std::int64_t restamp_number(Connection& conn) {
  std::optional<std::int64_t> top;
  auto raise = [&top](const std::optional<std::int64_t>& n) {
    if (n && (!top || *n > *top)) top = n;
  };
  bool stamped_before = false;
  if (has_table(conn, "memory_record_writes")) {
    stamped_before = true;
    raise(highest(conn, "SELECT MAX(last) FROM memory_record_writes"));
  }
  if (has_table(conn, "memory_record_stamps")) {
    stamped_before = true;
    raise(highest(conn, "SELECT MAX(stamp) FROM memory_record_stamps"));
  }
  if (!stamped_before) return 0;
  return top ? *top + 1 : 1;
}

}  // namespace

const char* const SELECT_STAMPS =
    "SELECT tenant, id, stamp FROM memory_record_stamps WHERE typeof(tenant) = 'text'";
const char* const SELECT_VECTOR_STAMPS =
    "SELECT tenant, id, stamp FROM memory_record_stamps WHERE typeof(tenant) = 'text' AND "
    "has_vector";

const char* const BUMP_WRITES = "UPDATE memory_record_writes SET last = last + 1";
const char* const LAST_WRITE = "SELECT last FROM memory_record_writes";
const char* const FILE_STAMP =
    "INSERT OR REPLACE INTO memory_record_stamps (tenant, id, stamp, has_vector) VALUES (?, ?, ?, "
    "?)";

void write_without_triggers(Connection& conn) {
  check(conn.handle(),
        sqlite3_db_config(conn.handle(), SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr));
}

void file_stamp(Statement& file, std::string_view tenant, std::string_view id,
                const std::optional<std::int64_t>& write, bool has_vector) {
  struct Reset {
    Statement& stmt;
    ~Reset() { stmt.reset(); }
  } reset{file};
  file.bind(1, tenant);
  file.bind(2, id);
  if (write) {
    file.bind(3, *write);
  } else {
    file.bind_null(3);
  }
  file.bind(4, std::int64_t{has_vector});
  file.step();
}

std::string drop_stamps(std::string_view where) {
  if (where.empty()) return "DELETE FROM memory_record_stamps";
  std::string sql =
      "DELETE FROM memory_record_stamps WHERE (tenant, id) IN (SELECT tenant, id FROM "
      "memory_records WHERE ";
  sql += where;
  sql += ")";
  return sql;
}

std::optional<std::int64_t> stamp_at(const Statement& stmt, int column) {
  if (stmt.is_null(column)) return std::nullopt;
  return stmt.int64(column);
}

std::string select_by_keys(std::string_view columns, std::span<const ChangedRow> keys) {
  std::string sql = "SELECT ";
  sql += columns;
  sql += " FROM memory_records WHERE ";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i) sql += " OR ";
    // The text bound is compared as the BLOB of its bytes.
    sql += keys[i].blob_id ? "(tenant = ? AND id = CAST(? AS BLOB))" : "(tenant = ? AND id = ?)";
  }
  return sql;
}

bool has_table(Connection& conn, const char* name) {
  Statement found(conn.handle(), "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
  found.bind(1, name);
  return found.step();
}

bool row_stamps_whole(Connection& conn) {
  Statement found(conn.handle(),
                  "SELECT COUNT(*) FROM sqlite_master WHERE (type = 'table' AND name IN "
                  "('memory_record_writes', 'memory_record_stamps')) OR (type = 'trigger' AND "
                  "tbl_name = 'memory_records' AND name IN ('memory_records_stamp_insert', "
                  "'memory_records_stamp_update', 'memory_records_stamp_delete'))");
  found.step();
  return found.int64(0) == 5;
}

void make_row_stamps(Connection& conn) {
  const std::int64_t number = restamp_number(conn);
  conn.exec(
      "DROP TRIGGER IF EXISTS memory_records_stamp_insert;"
      "DROP TRIGGER IF EXISTS memory_records_stamp_update;"
      "DROP TRIGGER IF EXISTS memory_records_stamp_delete;"
      "DROP TABLE IF EXISTS memory_record_stamps;"
      "DROP TABLE IF EXISTS memory_record_writes;"
      "CREATE TABLE memory_record_writes (last INTEGER NOT NULL);"
      "CREATE TABLE memory_record_stamps (tenant NOT NULL, id NOT NULL, stamp INTEGER, "
      "has_vector INTEGER NOT NULL, PRIMARY KEY (tenant, id)) WITHOUT ROWID;");
  Statement counter(conn.handle(), "INSERT INTO memory_record_writes VALUES (?)");
  counter.bind(1, number);
  counter.step();
  Statement stamps(conn.handle(),
                   "INSERT OR REPLACE INTO memory_record_stamps (tenant, id, stamp, has_vector) "
                   "SELECT tenant, id, ?, embedding_json IS NOT NULL FROM memory_records");
  stamps.bind(1, number);
  stamps.step();
  conn.exec(create_triggers().c_str());
}

}  // namespace korvel::memory::backend::internal
