// One SQLite database connection, its prepared statements and its transactions.
//
// The blocking core every SQLite store builds on. A `Connection` opens (creating when missing) a
// file, or a private ":memory:" database, and waits up to 5 s for another connection's lock
// before a statement fails with SQLITE_BUSY. A `Statement` is one prepared statement: bind by
// 1-based position (text is bound with its length, so it may hold NUL), `step` through the rows,
// `reset` to run it again. A `Transaction` rolls back unless committed. Every SQLite failure
// raises `SqliteError`. None of these is thread-safe: run one body at a time on a connection, off
// the event loop (see serial_worker.hpp).
//
//   Connection conn("notes.db");
//   conn.exec("CREATE TABLE IF NOT EXISTS notes (tenant TEXT NOT NULL, body TEXT NOT NULL)");
//   Transaction tx(conn);
//   Statement insert(conn, "INSERT INTO notes (tenant, body) VALUES (?, ?)");
//   insert.bind(1, "acme");
//   insert.bind(2, std::string_view("one\0two", 7));
//   insert.step();
//   tx.commit();
//   Statement read(conn, "SELECT body FROM notes WHERE tenant = ?");
//   read.bind(1, "acme");
//   std::vector<std::string> bodies;
//   while (read.step()) bodies.emplace_back(read.text(0));
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "korvel/infrastructure/sqlite/sqlite_error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace korvel::infrastructure::sqlite {

class Connection;

// How long a statement waits for another connection's lock before it fails with SQLITE_BUSY.
inline constexpr int kBusyTimeoutMs = 5000;

// Raises SqliteError with the connection's message when `rc` is not SQLITE_OK/ROW/DONE.
void check(sqlite3* db, int rc);

class Statement {
 public:
  // Prepares the first statement of `sql`; SqliteError when it does not compile.
  Statement(sqlite3* db, std::string_view sql);
  Statement(const Connection& conn, std::string_view sql);
  ~Statement();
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

  // Columns of the current row by 0-based position. `column_type` answers SQLite's fundamental
  // type code (SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB or SQLITE_NULL). A text
  // view stays valid until the next `step` or `reset`.
  int column_type(int i) const;
  bool is_null(int i) const;
  std::int64_t int64(int i) const;
  double real(int i) const;
  std::string_view text(int i) const;
  std::optional<std::string> optional_text(int i) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

class Connection {
 public:
  // Opens (creating when missing) the database at `path`; ":memory:" is a private database that
  // lives as long as the connection. SqliteError naming the path when it cannot be opened.
  explicit Connection(const std::string& path);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sqlite3* handle() const noexcept { return db_; }
  // Runs statements without parameters or results.
  void exec(const char* sql);
  std::int64_t changes() const;
  std::int64_t last_rowid() const;
  // "PRAGMA data_version": changes whenever another connection commits.
  std::int64_t data_version();

 private:
  friend class Transaction;
  enum class TransactionStep : std::size_t { begin, begin_immediate, commit, rollback, first_read };

  // Runs `step`'s statement, prepared on first use, and resets it; answers SQLite's result code
  // (the connection's error message tells the failure, as after `exec`).
  int run_transaction_step(TransactionStep step) noexcept;

  sqlite3* db_ = nullptr;
  // BEGIN, BEGIN IMMEDIATE, COMMIT, ROLLBACK and a snapshot transaction's first read, by
  // `TransactionStep`: most calls of a store open a transaction, and compiling their text each
  // time is a large share of a small write.
  std::array<sqlite3_stmt*, 5> transaction_steps_{};
};

// When a transaction takes the database's write lock. A `deferred` one reads one stored state
// from its first read on and takes the write lock at its first write (which fails as busy when
// another connection wrote meanwhile); a `snapshot` one is deferred and reads at once, so it holds
// its stored state (having waited, as a read does, behind another connection's commit) by the
// time it is made: a clock read after it is no older than what it reads. An `immediate` one takes
// the write lock at once, so what it reads no other connection can change before it commits or
// rolls back.
enum class TransactionKind { deferred, snapshot, immediate };

// Opens a transaction; rolls it back unless committed.
class Transaction {
 public:
  explicit Transaction(Connection& conn, TransactionKind kind = TransactionKind::deferred);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit();

 private:
  Connection& conn_;
  bool done_ = false;
};

// Runs `schema` (statements that create what is missing, such as "CREATE TABLE IF NOT EXISTS") on
// `conn` in one transaction. SqliteError when a statement fails.
void apply_schema(Connection& conn, std::span<const char* const> schema);

// Opens the database at `path` and applies `schema`. SqliteError when the database cannot be
// opened or a statement fails.
std::unique_ptr<Connection> open_with_schema(const std::string& path,
                                             std::span<const char* const> schema);

}  // namespace korvel::infrastructure::sqlite
