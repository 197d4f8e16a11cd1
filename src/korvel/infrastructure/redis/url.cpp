#include "korvel/infrastructure/redis/url.hpp"

#include <charconv>

#include <fmt/format.h>

#include "korvel/host/errors.hpp"
#include "korvel/host/percent_decoding.hpp"
#include "korvel/host/unicode.hpp"

namespace korvel::infrastructure::redis {
namespace {

constexpr std::string_view kTcpScheme = "redis://";
constexpr std::string_view kSocketScheme = "unix://";

bool starts_with_ascii_nocase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         host::unicode::ascii_lower(text.substr(0, prefix.size())) == prefix;
}

template <class Int>
std::optional<Int> decimal(std::string_view text) {
  Int value{};
  if (text.empty()) return std::nullopt;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

void read_host_and_port(std::string_view hostport, RedisEndpoint& endpoint) {
  std::string_view port_text;
  bool has_port = false;
  if (!hostport.empty() && hostport.front() == '[') {
    const auto close = hostport.find(']');
    if (close == std::string_view::npos) {
      throw ValueError("Redis URL has an unclosed '[' in its host");
    }
    endpoint.host = std::string(hostport.substr(1, close - 1));
    const std::string_view after = hostport.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') throw ValueError("Redis URL has text after its IPv6 host");
      port_text = after.substr(1);
      has_port = true;
    }
  } else {
    const auto colon = hostport.rfind(':');
    endpoint.host = std::string(hostport.substr(0, colon));
    if (colon != std::string_view::npos) {
      port_text = hostport.substr(colon + 1);
      has_port = true;
    }
  }
  if (endpoint.host.empty()) {
    throw ValueError("Redis URL names no host; write redis://host[:port][/db]");
  }
  if (has_port) {
    const auto port = decimal<int>(port_text);
    if (!port || *port < 1 || *port > 65535) {
      throw ValueError("Redis URL has an invalid port; write a number from 1 to 65535");
    }
    endpoint.port = *port;
  }
}

// `[user][:password]`, percent-decoded.
void read_user_info(std::string_view userinfo, RedisEndpoint& endpoint) {
  const auto colon = userinfo.find(':');
  const std::string_view user = userinfo.substr(0, colon);
  if (!user.empty()) endpoint.username = host::percent_decoded(user);
  if (colon != std::string_view::npos) {
    endpoint.password = host::percent_decoded(userinfo.substr(colon + 1));
  }
}

RedisEndpoint parse_tcp(std::string_view rest) {
  RedisEndpoint endpoint;
  if (rest.find_first_of("?#") != std::string_view::npos) {
    throw ValueError("Redis URL may not carry a query or fragment; put the database in the path");
  }
  const auto slash = rest.find('/');
  const std::string_view authority = rest.substr(0, slash);
  const std::string_view path =
      slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);

  const auto at = authority.rfind('@');
  if (at != std::string_view::npos) read_user_info(authority.substr(0, at), endpoint);
  read_host_and_port(at == std::string_view::npos ? authority : authority.substr(at + 1), endpoint);

  if (!path.empty()) {
    const auto db = decimal<std::int64_t>(path);
    if (!db || *db < 0) {
      throw ValueError("Redis URL has an invalid database number; write /0, /1, ...");
    }
    endpoint.db = *db;
  }
  return endpoint;
}

// `[[user]:password@]/path`: credentials end at the '@' that the socket's absolute path follows.
RedisEndpoint parse_socket(std::string_view rest) {
  RedisEndpoint endpoint;
  std::string_view path = rest;
  if (!rest.starts_with('/') && rest.find('@') != std::string_view::npos) {
    const auto at = rest.find("@/");
    if (at == std::string_view::npos) {
      throw ValueError(
          "Redis URL unix:// with credentials names no absolute socket path after them");
    }
    read_user_info(rest.substr(0, at), endpoint);
    path = rest.substr(at + 1);
  }
  if (path.empty()) throw ValueError("Redis URL unix:// names no socket path");
  endpoint.socket_path = std::string(path);
  return endpoint;
}

}  // namespace

std::string RedisEndpoint::display() const {
  if (!socket_path.empty()) {
    // Credentials written after one '/' too many ("unix:///:pw@/run/redis.sock") read as part of
    // the path: what precedes its last "@/" is not shown.
    const std::size_t at = socket_path.rfind("@/");
    return "unix://" + (at == std::string::npos ? socket_path : socket_path.substr(at + 1));
  }
  const bool ipv6 = host.find(':') != std::string::npos;
  return fmt::format("redis://{}{}{}:{}/{}", ipv6 ? "[" : "", host, ipv6 ? "]" : "", port, db);
}

RedisEndpoint parse_redis_url(std::string_view url) {
  if (starts_with_ascii_nocase(url, kTcpScheme)) return parse_tcp(url.substr(kTcpScheme.size()));
  if (starts_with_ascii_nocase(url, kSocketScheme)) {
    return parse_socket(url.substr(kSocketScheme.size()));
  }
  if (starts_with_ascii_nocase(url, "rediss://")) {
    throw ValueError(
        "rediss:// (Redis over TLS) is not supported by this client; use redis:// on a trusted "
        "network, or reach the server through a TLS tunnel");
  }
  // Nothing of the text is quoted: without a scheme it may start with a user name and password.
  throw ValueError("Redis URL must start with redis:// or unix://");
}

}  // namespace korvel::infrastructure::redis
