#include "korvel/infrastructure/postgres/internal/dsn.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstdlib>
#include <memory>

#include <fmt/format.h>
#include <libpq-fe.h>

#include "korvel/async/to_thread.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/infrastructure/postgres/errors.hpp"

namespace korvel::infrastructure::postgres::internal {
namespace {

std::vector<std::string> split_commas(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    parts.push_back(text.substr(start, comma - start));
    if (comma == std::string::npos) return parts;
    start = comma + 1;
  }
}

bool is_numeric_address(const std::string& host) {
  unsigned char buffer[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
         inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

// A socket folder (or an abstract socket name) rather than a network host.
bool is_socket(const std::string& host) {
  return host.empty() || host.front() == '/' || host.front() == '@';
}

// The first address of `host`, as text; blocking.
std::string lookup(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (rc != 0 || !found) {
    throw PostgresError(
        fmt::format("could not resolve PostgreSQL host \"{}\": {}", host, gai_strerror(rc)),
        "08001");
  }
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(found, freeaddrinfo);
  char text[INET6_ADDRSTRLEN] = {};
  const void* address =
      found->ai_family == AF_INET
          ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr)
          : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(found->ai_addr)->sin6_addr);
  inet_ntop(found->ai_family, address, text, sizeof text);
  return text;
}

}  // namespace

const std::string* ConnectParams::find(std::string_view keyword) const {
  for (const auto& [key, value] : entries) {
    if (key == keyword) return &value;
  }
  return nullptr;
}

void ConnectParams::set(std::string keyword, std::string value) {
  for (auto& [key, existing] : entries) {
    if (key == keyword) {
      existing = std::move(value);
      return;
    }
  }
  entries.emplace_back(std::move(keyword), std::move(value));
}

ConnectParams parse_dsn(const std::string& dsn) {
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(dsn.c_str(), &error);
  if (!options) {
    // libpq's message quotes the offending part of the string, which may be a password.
    PQfreemem(error);
    throw ValueError(
        "malformed PostgreSQL connection string (not shown: it may hold a password); expected "
        "\"key=value ...\" pairs or a postgresql:// URI");
  }
  ConnectParams params;
  for (const PQconninfoOption* option = options; option->keyword; ++option) {
    if (option->val && *option->val) params.entries.emplace_back(option->keyword, option->val);
  }
  PQconninfoFree(options);
  return params;
}

async::Task<void> resolve_hosts(ConnectParams& params) {
  if (params.find("hostaddr")) co_return;
  std::string host;
  if (const auto* given = params.find("host")) {
    host = *given;
  } else if (const char* env = std::getenv("PGHOST")) {
    host = env;
  }
  if (host.empty()) co_return;
  std::vector<std::string> hosts = split_commas(host);
  bool any_name = false;
  for (const auto& h : hosts) any_name = any_name || (!is_socket(h) && !is_numeric_address(h));
  if (!any_name) co_return;
  std::string addresses = co_await async::to_thread([hosts] {
    std::string joined;
    for (std::size_t i = 0; i < hosts.size(); ++i) {
      if (i) joined += ',';
      if (is_socket(hosts[i])) continue;  // an empty entry: libpq uses the host entry
      joined += is_numeric_address(hosts[i]) ? hosts[i] : lookup(hosts[i]);
    }
    return joined;
  });
  params.set("host", host);
  params.set("hostaddr", std::move(addresses));
}

std::string scrub_secret(std::string text, const std::string& password) {
  if (password.empty()) return text;
  for (std::size_t at = text.find(password); at != std::string::npos;
       at = text.find(password, at + 3)) {
    text.replace(at, password.size(), "***");
  }
  return text;
}

}  // namespace korvel::infrastructure::postgres::internal
