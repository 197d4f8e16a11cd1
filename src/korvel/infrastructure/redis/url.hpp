// Where a Redis client connects, read from a connection URL: `redis://[[user]:password@]host[:port]
// [/db]` over TCP (port 6379 and database 0 by default) or `unix://[[user]:password@]/path` for
// a local socket.
// User and password are percent-decoded, so a password may hold any character. `rediss://` (TLS)
// is refused: this client speaks plain TCP only. The password stays in this record; `display()`
// is the form errors and logs show.
//
//   RedisEndpoint at = parse_redis_url("redis://:s3cret@cache.internal:6380/2");
//   at.host;       // "cache.internal"
//   at.display();  // "redis://cache.internal:6380/2"
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvel::infrastructure::redis {

struct RedisEndpoint {
  std::string host{};  // name or IP literal (an IPv6 one without brackets); "" for a socket
  int port = 6379;
  std::string socket_path{};  // the local socket; "" for TCP
  std::optional<std::string> username{};
  std::optional<std::string> password{};  // never shown
  std::int64_t db = 0;

  // The endpoint without credentials: "redis://host:port/db" or "unix://path", a path holding
  // "@/" shown from past its last one.
  std::string display() const;
};

// Reads a connection URL. Raises ValueError for another scheme (`rediss://` with the reason), a
// missing or malformed host, port or database number, or a query or fragment; the message quotes
// nothing of the URL, which may hold credentials.
RedisEndpoint parse_redis_url(std::string_view url);

}  // namespace korvel::infrastructure::redis
