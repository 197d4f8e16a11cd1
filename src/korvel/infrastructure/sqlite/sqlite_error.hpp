// The failures of the SQLite database layer.
//
// Raised for every error SQLite reports (a locked or read-only file, a constraint, a missing
// table...). `code()` is SQLite's primary result code, `extended_code()` its extended one; the
// message is SQLite's own text.
//
//   try { insert.step(); }
//   catch (const SqliteError& e) { if (e.code() == 19 /* constraint */) report_duplicate(); }
#pragma once

#include <string>

#include "korvel/host/errors.hpp"

namespace korvel::infrastructure::sqlite {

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

}  // namespace korvel::infrastructure::sqlite
