#include "korvel/infrastructure/sqlite/connection.hpp"

#include <sqlite3.h>

namespace korvel::infrastructure::sqlite {

namespace {

// The text of each `Connection::TransactionStep`, in its order. The last reads the database
// header, which starts a deferred transaction's read.
constexpr std::array<const char*, 5> kTransactionStepSql = {"BEGIN", "BEGIN IMMEDIATE", "COMMIT",
                                                            "ROLLBACK", "PRAGMA schema_version"};

}  // namespace

void check(sqlite3* db, int rc) {
  if (rc == SQLITE_OK || rc == SQLITE_ROW || rc == SQLITE_DONE) return;
  const int extended = db ? sqlite3_extended_errcode(db) : rc;
  throw SqliteError(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc), extended);
}

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
  check(db_, sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr));
}

Statement::Statement(const Connection& conn, std::string_view sql)
    : Statement(conn.handle(), sql) {}

Statement::~Statement() { sqlite3_finalize(stmt_); }

void Statement::bind_null(int i) { check(db_, sqlite3_bind_null(stmt_, i)); }
void Statement::bind(int i, std::int64_t v) { check(db_, sqlite3_bind_int64(stmt_, i, v)); }
void Statement::bind(int i, double v) { check(db_, sqlite3_bind_double(stmt_, i, v)); }
void Statement::bind(int i, std::string_view v) {
  check(db_, sqlite3_bind_text64(stmt_, i, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}
void Statement::bind(int i, const std::optional<std::string>& v) {
  if (v) {
    bind(i, std::string_view(*v));
  } else {
    bind_null(i);
  }
}

void Statement::bind_in_place(int i, std::string_view v) {
  check(db_, sqlite3_bind_text64(stmt_, i, v.data(), v.size(), SQLITE_STATIC, SQLITE_UTF8));
}
void Statement::bind_in_place(int i, const std::optional<std::string>& v) {
  if (v) {
    bind_in_place(i, std::string_view(*v));
  } else {
    bind_null(i);
  }
}

bool Statement::step() {
  const int rc = sqlite3_step(stmt_);
  check(db_, rc);
  return rc == SQLITE_ROW;
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

int Statement::column_type(int i) const { return sqlite3_column_type(stmt_, i); }
bool Statement::is_null(int i) const { return column_type(i) == SQLITE_NULL; }
std::int64_t Statement::int64(int i) const { return sqlite3_column_int64(stmt_, i); }
double Statement::real(int i) const { return sqlite3_column_double(stmt_, i); }

std::string_view Statement::text(int i) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
  if (!p) return {};
  return {p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i))};
}

std::optional<std::string> Statement::optional_text(int i) const {
  if (is_null(i)) return std::nullopt;
  return std::string(text(i));
}

// Bodies on one connection never overlap (their owner runs one at a time), so the connection
// needs no mutex of its own; its owner hands it to another thread only between bodies.
Connection::Connection(const std::string& path) {
  const int rc =
      sqlite3_open_v2(path.c_str(), &db_,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    const int extended = db_ ? sqlite3_extended_errcode(db_) : rc;
    sqlite3_close_v2(db_);
    db_ = nullptr;
    throw SqliteError(message + ": " + path, extended);
  }
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  // Reads through a memory map instead of a read call and a copy per page. A scan walks the
  // overflow pages of every row it passes (a stored vector spans several), so this is most of a
  // large scan's cost. SQLite caps the size at its build's limit and ignores it for ":memory:"; a
  // refusal only leaves the ordinary reads in place.
  sqlite3_exec(db_, "PRAGMA mmap_size = 2147418112", nullptr, nullptr, nullptr);
  // A batch of puts with vectors dirties far more pages than the default 2 MB cache holds, and
  // every spill before the commit costs one more journal sync. This is a ceiling, not an
  // allocation.
  sqlite3_exec(db_, "PRAGMA cache_size = -32768", nullptr, nullptr, nullptr);
}

Connection::~Connection() {
  for (sqlite3_stmt* statement : transaction_steps_) sqlite3_finalize(statement);
  sqlite3_close_v2(db_);
}

void Connection::exec(const char* sql) {
  check(db_, sqlite3_exec(db_, sql, nullptr, nullptr, nullptr));
}

std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }
std::int64_t Connection::last_rowid() const { return sqlite3_last_insert_rowid(db_); }

std::int64_t Connection::data_version() {
  Statement stmt(db_, "PRAGMA data_version");
  stmt.step();
  return stmt.int64(0);
}

int Connection::run_transaction_step(TransactionStep step) noexcept {
  const auto index = static_cast<std::size_t>(step);
  sqlite3_stmt*& statement = transaction_steps_[index];
  if (statement == nullptr) {
    const int rc = sqlite3_prepare_v2(db_, kTransactionStepSql[index], -1, &statement, nullptr);
    if (rc != SQLITE_OK) return rc;
  }
  const int rc = sqlite3_step(statement);
  // Reset at once, whatever the outcome, so the statement never stays active; the connection
  // keeps the step's error code and message.
  sqlite3_reset(statement);
  return rc;
}

Transaction::Transaction(Connection& conn, TransactionKind kind) : conn_(conn) {
  check(conn_.handle(),
        conn_.run_transaction_step(kind == TransactionKind::immediate
                                       ? Connection::TransactionStep::begin_immediate
                                       : Connection::TransactionStep::begin));
  if (kind != TransactionKind::snapshot) return;
  try {
    check(conn_.handle(), conn_.run_transaction_step(Connection::TransactionStep::first_read));
  } catch (const SqliteError&) {
    // Not made, so no destructor ends what BEGIN began.
    conn_.run_transaction_step(Connection::TransactionStep::rollback);
    throw;
  }
}

void Transaction::commit() {
  check(conn_.handle(), conn_.run_transaction_step(Connection::TransactionStep::commit));
  done_ = true;
}

Transaction::~Transaction() {
  // A destructor cannot report a failed rollback (mostly of a transaction SQLite already ended on
  // an error), so its result is not checked.
  if (!done_) conn_.run_transaction_step(Connection::TransactionStep::rollback);
}

void apply_schema(Connection& conn, std::span<const char* const> schema) {
  Transaction tx(conn);
  for (const char* statement : schema) conn.exec(statement);
  tx.commit();
}

std::unique_ptr<Connection> open_with_schema(const std::string& path,
                                             std::span<const char* const> schema) {
  auto conn = std::make_unique<Connection>(path);
  apply_schema(*conn, schema);
  return conn;
}

}  // namespace korvel::infrastructure::sqlite
