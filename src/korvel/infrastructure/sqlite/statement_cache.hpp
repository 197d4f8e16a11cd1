// A connection that keeps the statements prepared on it, so a store running the same few
// statements on every call compiles each once.
//
// `prepare(sql)` answers a lease on the statement prepared for that text (preparing it on first
// use); when the lease ends the statement is reset and its bindings cleared, so no read stays open
// between calls. One lease per statement text at a time. The statements are finalised before the
// connection closes. Not thread-safe, as `Connection`.
//
//   StatementCache db("notes.db");
//   {
//     StatementLease count = db.prepare("SELECT count(*) FROM notes WHERE tenant = ?");
//     count->bind(1, "acme");
//     count->step();
//     std::int64_t n = count->int64(0);
//   }  // reset here; the next prepare of the same text reuses it
#pragma once

#include <memory>
#include <span>
#include <string>

#include "korvel/host/text_hash.hpp"
#include "korvel/infrastructure/sqlite/connection.hpp"

namespace korvel::infrastructure::sqlite {

// A cached statement lent for one use: reset, bindings cleared, when the lease ends.
class StatementLease {
 public:
  explicit StatementLease(Statement& statement) : statement_(&statement) {}
  StatementLease(const StatementLease&) = delete;
  StatementLease& operator=(const StatementLease&) = delete;
  ~StatementLease() { statement_->reset(); }
  Statement& operator*() const noexcept { return *statement_; }
  Statement* operator->() const noexcept { return statement_; }

 private:
  Statement* statement_;
};

class StatementCache {
 public:
  // Opens `path` as `Connection` does.
  explicit StatementCache(const std::string& path) : conn_(path) {}
  // Opens `path` and applies `schema`, as `open_with_schema` does.
  StatementCache(const std::string& path, std::span<const char* const> schema) : conn_(path) {
    apply_schema(conn_, schema);
  }

  Connection& conn() noexcept { return conn_; }

  // The statement for `sql`, prepared on first use; SqliteError when it does not compile (and
  // nothing is kept, so a later call tries again).
  StatementLease prepare(const std::string& sql) {
    auto found = statements_.find(sql);
    if (found == statements_.end()) {
      found = statements_.emplace(sql, std::make_unique<Statement>(conn_, sql)).first;
    }
    return StatementLease(*found->second);
  }

 private:
  Connection conn_;  // declared first: closed after the statements are finalised
  host::TextHashMap<std::unique_ptr<Statement>> statements_;
};

}  // namespace korvel::infrastructure::sqlite
