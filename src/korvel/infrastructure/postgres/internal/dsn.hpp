// Reading a connection string into libpq's keyword form, with host names resolved to addresses.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "korvel/async/task.hpp"

namespace korvel::infrastructure::postgres::internal {

// Connection keywords and values, in libpq's terms ("host", "port", "dbname", ...).
struct ConnectParams {
  std::vector<std::pair<std::string, std::string>> entries{};

  const std::string* find(std::string_view keyword) const;
  void set(std::string keyword, std::string value);
};

// `dsn` ("key=value ..." or a postgresql:// URI) as keywords. ValueError for a malformed
// string; the message never quotes the string, which may hold a password.
ConnectParams parse_dsn(const std::string& dsn);

// Resolves each host name (comma-separated lists too) on a worker thread and sets "hostaddr",
// since libpq's own lookup would block the loop. Numeric hosts and socket folders are left as
// they are; a given "hostaddr" is kept. PostgresError when a name does not resolve.
async::Task<void> resolve_hosts(ConnectParams& params);

// `text` with every occurrence of `password` replaced by "***".
std::string scrub_secret(std::string text, const std::string& password);

}  // namespace korvel::infrastructure::postgres::internal
