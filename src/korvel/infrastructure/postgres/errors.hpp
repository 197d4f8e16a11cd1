// The failures of the PostgreSQL client.
//
// `PostgresError` carries the server's message and its five-character SQLSTATE ("23505" for a
// unique violation, "08006" for a lost connection, "" when the client itself failed before the
// server answered). Its text never holds the connection string or its password. Time-outs of
// connecting, of waiting for a free connection and of a statement raise `TimeoutError` instead.
//
//   try { co_await lease->execute(statement, params); }
//   catch (const PostgresError& e) { if (e.sqlstate() == "23505") report_duplicate(); }
#pragma once

#include <string>
#include <string_view>

#include "korvel/host/errors.hpp"

namespace korvel::infrastructure::postgres {

class PostgresError : public host::Exception {
 public:
  PostgresError(std::string message, std::string sqlstate)
      : Exception(std::move(message)), sqlstate_(std::move(sqlstate)) {}
  std::string_view class_name() const noexcept override { return "PostgresError"; }
  const std::type_info& named_class() const noexcept override { return typeid(PostgresError); }

  const std::string& sqlstate() const noexcept { return sqlstate_; }
  // True for the SQLSTATE class "08" (connection exceptions) and client-side failures that left
  // no usable connection.
  bool connection_lost() const noexcept { return sqlstate_.starts_with("08"); }

 private:
  std::string sqlstate_;
};

}  // namespace korvel::infrastructure::postgres
