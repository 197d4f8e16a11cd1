#include "korvel/infrastructure/postgres/result.hpp"

#include <charconv>

#include <libpq-fe.h>

namespace korvel::infrastructure::postgres {
namespace {

const PGresult* pg(void* result) { return static_cast<const PGresult*>(result); }

}  // namespace

Result& Result::operator=(Result&& other) noexcept {
  if (this != &other) {
    PQclear(static_cast<PGresult*>(result_));
    result_ = other.result_;
    other.result_ = nullptr;
  }
  return *this;
}

Result::~Result() { PQclear(static_cast<PGresult*>(result_)); }

int Result::rows() const noexcept { return result_ ? PQntuples(pg(result_)) : 0; }

int Result::columns() const noexcept { return result_ ? PQnfields(pg(result_)) : 0; }

int Result::column(std::string_view name) const {
  // Matched exactly as the server spells it (PQfnumber would fold an unquoted name to lower case
  // and copies it on every call).
  const int count = columns();
  for (int at = 0; at < count; ++at) {
    if (column_name(at) == name) return at;
  }
  return -1;
}

std::string_view Result::column_name(int column) const noexcept {
  const char* name = result_ ? PQfname(pg(result_), column) : nullptr;
  return name ? std::string_view(name) : std::string_view();
}

bool Result::is_null(int row, int column) const noexcept {
  return !result_ || PQgetisnull(pg(result_), row, column) != 0;
}

std::string_view Result::text(int row, int column) const noexcept {
  if (is_null(row, column)) return {};
  return {PQgetvalue(pg(result_), row, column),
          static_cast<std::size_t>(PQgetlength(pg(result_), row, column))};
}

std::optional<std::string_view> Result::optional_text(int row, int column) const noexcept {
  if (is_null(row, column)) return std::nullopt;
  return text(row, column);
}

std::string_view Result::command_status() const noexcept {
  const char* status = result_ ? PQcmdStatus(const_cast<PGresult*>(pg(result_))) : nullptr;
  return status ? std::string_view(status) : std::string_view();
}

std::int64_t Result::affected_rows() const noexcept {
  if (!result_) return 0;
  const std::string_view tuples = PQcmdTuples(const_cast<PGresult*>(pg(result_)));
  std::int64_t n = 0;
  std::from_chars(tuples.data(), tuples.data() + tuples.size(), n);
  return n;
}

}  // namespace korvel::infrastructure::postgres
