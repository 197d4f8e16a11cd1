// A thin owner of one SQLite connection and its prepared statements.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvel::memory::backend::internal {

// Raises SqliteError with the connection's message when `rc` is not SQLITE_OK/ROW/DONE.
void check(sqlite3* db, int rc);

class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql);
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Bind by 1-based position.
  void bind_null(int i);
  void bind(int i, std::int64_t v);
  void bind(int i, double v);
  void bind(int i, std::string_view v);
  void bind(int i, const std::string& v) { bind(i, std::string_view(v)); }
  void bind(int i, const char* v) { bind(i, std::string_view(v)); }
  void bind(int i, const std::optional<std::string>& v);
  // Binds `v` without copying it: it must stay alive and unchanged until `reset`.
  void bind_in_place(int i, std::string_view v);
  void bind_in_place(int i, const std::string& v) { bind_in_place(i, std::string_view(v)); }
  void bind_in_place(int i, const char* v) { bind_in_place(i, std::string_view(v)); }
  void bind_in_place(int i, const std::optional<std::string>& v);

  // Steps once; true while a row is ready.
  bool step();
  // Makes the statement ready to run again and clears every binding.
  void reset();

  int column_type(int i) const { return sqlite3_column_type(stmt_, i); }
  bool is_null(int i) const { return column_type(i) == SQLITE_NULL; }
  std::int64_t int64(int i) const { return sqlite3_column_int64(stmt_, i); }
  double real(int i) const { return sqlite3_column_double(stmt_, i); }
  std::string_view text(int i) const;
  std::optional<std::string> optional_text(int i) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

class Connection {
 public:
  explicit Connection(const std::string& path);
  ~Connection() { sqlite3_close_v2(db_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sqlite3* handle() const noexcept { return db_; }
  // Runs statements without parameters or results.
  void exec(const char* sql);
  std::int64_t changes() const { return sqlite3_changes64(db_); }
  std::int64_t last_rowid() const { return sqlite3_last_insert_rowid(db_); }
  // "PRAGMA data_version": changes whenever another connection commits.
  std::int64_t data_version();

 private:
  sqlite3* db_ = nullptr;
};

// Opens a transaction; rolls it back unless committed.
class Transaction {
 public:
  explicit Transaction(Connection& conn) : conn_(conn) { conn_.exec("BEGIN"); }
  ~Transaction() {
    if (!done_) sqlite3_exec(conn_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit() {
    conn_.exec("COMMIT");
    done_ = true;
  }

 private:
  Connection& conn_;
  bool done_ = false;
};

}  // namespace korvel::memory::backend::internal
