// Hands the text of every statement begun on a SQLite connection opened while it lives to `seen`
// (with the connection, when `seen` takes it), on that connection's thread, before the statement
// runs. One at a time per process.
//
//   StatementTrace trace([](const std::string& sql) { if (sql.starts_with("DELETE")) park(); });
#pragma once

#include <sqlite3.h>

#include <functional>
#include <string>
#include <utility>

namespace korvel::test_support {

class StatementTrace {
 public:
  explicit StatementTrace(std::function<void(const std::string&)> seen)
      : StatementTrace([seen = std::move(seen)](sqlite3*, const std::string& sql) { seen(sql); }) {}
  explicit StatementTrace(std::function<void(sqlite3*, const std::string&)> seen)
      : seen_(std::move(seen)) {
    active_ = this;
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(&install));
  }
  ~StatementTrace() {
    sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&install));
    active_ = nullptr;
  }
  StatementTrace(const StatementTrace&) = delete;
  StatementTrace& operator=(const StatementTrace&) = delete;

 private:
  static int install(sqlite3* db, char**, const void*) {
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &on_statement, nullptr);
    return SQLITE_OK;
  }
  static int on_statement(unsigned, void*, void* statement, void* sql) {
    if (active_) {
      active_->seen_(sqlite3_db_handle(static_cast<sqlite3_stmt*>(statement)),
                     static_cast<const char*>(sql));
    }
    return 0;
  }

  static inline StatementTrace* active_ = nullptr;
  std::function<void(sqlite3*, const std::string&)> seen_;
};

}  // namespace korvel::test_support
