#include "korvel/infrastructure/web/internal/request_vetting.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <fmt/format.h>

#include <cstdint>
#include <exception>
#include <vector>

#include "korvel/async/to_thread.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/infrastructure/http/url.hpp"
#include "korvel/infrastructure/web/internal/url_verdict.hpp"

namespace korvel::infrastructure::web::internal {

namespace {

bool is_ip_literal(const std::string& host) {
  unsigned char address[16];
  return inet_pton(AF_INET, host.c_str(), address) == 1 ||
         inet_pton(AF_INET6, host.c_str(), address) == 1;
}

// The numeric addresses `host` resolves to; empty when it does not resolve.
std::vector<std::string> resolve(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::vector<std::string> addresses;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return addresses;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* raw = entry->ai_family == AF_INET
                          ? static_cast<const void*>(
                                &reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr)
                          : static_cast<const void*>(
                                &reinterpret_cast<const sockaddr_in6*>(entry->ai_addr)->sin6_addr);
    if (inet_ntop(entry->ai_family, raw, text, sizeof text) != nullptr)
      addresses.emplace_back(text);
  }
  freeaddrinfo(found);
  return addresses;
}

}  // namespace

async::Task<std::optional<std::string>> refusal_of(const UrlGuard& guard, std::string url,
                                                   VettingOptions options) {
  http::UrlParts parts;
  std::optional<int> port;
  try {
    parts = http::parse_url(url);
    port = parts.port();
    if (parts.scheme != "http" && parts.scheme != "https") {
      co_return fmt::format("Blocked scheme: {}", parts.scheme);
    }
  } catch (const ValueError& refusal) {
    co_return std::string(refusal.what());
  }
  if (const UrlVerdict verdict = classify(url, guard.options().allow_loopback);
      !verdict.allowed()) {
    co_return refusal_message(url, verdict);
  }
  const std::string host = parts.hostname().value_or("");
  const auto target_port =
      static_cast<std::uint16_t>(port.value_or(parts.scheme == "https" ? 443 : 80));
  if (!is_ip_literal(host) && options.through_proxy) co_return std::nullopt;
  try {
    co_await vetted_addresses(guard, host, target_port);
  } catch (const ValueError& refusal) {
    co_return std::string(refusal.what());
  }
  co_return std::nullopt;
}

async::Task<std::vector<std::string>> resolved_addresses(std::string host) {
  if (is_ip_literal(host)) co_return std::vector<std::string>{host};
  std::vector<std::string> addresses = co_await async::to_thread([host] { return resolve(host); });
  if (addresses.empty()) throw ValueError(fmt::format("Unresolvable host: {}", host));
  co_return addresses;
}

async::Task<std::vector<std::string>> vetted_addresses(const UrlGuard& guard, std::string host,
                                                       std::uint16_t port) {
  const std::vector<std::string> addresses = co_await resolved_addresses(host);
  for (const std::string& address : addresses) {
    if (!guard.allows({.ip = address, .port = port})) {
      throw ValueError(fmt::format("Blocked private/reserved IP: {}", address));
    }
  }
  co_return addresses;
}

}  // namespace korvel::infrastructure::web::internal
