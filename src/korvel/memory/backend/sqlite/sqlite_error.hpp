// The failures of the SQLite database layer.
//
// Raised by the SQLite memory backend for every error SQLite reports (a locked or read-only file,
// a constraint, a missing table...). `code()` is SQLite's primary result code, `extended_code()`
// its extended one; the message is SQLite's own text.
//
//   try { co_await store.put(record); }
//   catch (const SqliteError& e) { if (e.code() == 5 /* busy */) retry(); }
#pragma once

#include <string>

#include "korvel/host/errors.hpp"

namespace korvel::memory::backend {

class SqliteError : public host::Exception {
 public:
  SqliteError(std::string message, int extended_code)
      : Exception(std::move(message)), extended_code_(extended_code) {}
  std::string_view class_name() const noexcept override { return "SqliteError"; }
  const std::type_info& named_class() const noexcept override { return typeid(SqliteError); }

  int code() const noexcept { return extended_code_ & 0xff; }
  int extended_code() const noexcept { return extended_code_; }

 private:
  int extended_code_;
};

}  // namespace korvel::memory::backend
