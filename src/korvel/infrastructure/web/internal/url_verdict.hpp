// The address guard's decision on one address, reached without raising: callers that only need
// the answer (the requests a browser's page makes, each checked before it goes out) pay for no
// exception, and `UrlGuard::validate` raises its ValueError from the verdict.
//
//   const UrlVerdict verdict = classify(url, /*allow_loopback=*/false);
//   if (!verdict.allowed()) fail_request(refusal_message(url, verdict));
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "korvel/host/errors.hpp"
#include "korvel/infrastructure/web/internal/ip_address.hpp"

namespace korvel::infrastructure::web::internal {

enum class UrlRefusal : std::uint8_t {
  none,
  blocked_scheme,
  no_hostname,
  blocked_host,
  blocked_address,
  // The URL parser refuses the network location (an unbalanced "[" or "]").
  malformed,
};

struct UrlVerdict {
  UrlRefusal refusal = UrlRefusal::none;
  // What the refusal names: the scheme or the host as the message shows it; empty otherwise.
  std::string subject{};

  bool allowed() const noexcept { return refusal == UrlRefusal::none; }
};

// The verdict on `url` by its text alone (nothing is resolved).
UrlVerdict classify(std::string_view url, bool allow_loopback);

// The address judged when `ip` is internal (the IPv4 address an IPv4-mapped or 6to4 address
// carries, else `ip`); none when it may be used.
std::optional<IpAddress> refused_address(IpAddress ip, bool allow_loopback);

// The message of the ValueError that refuses `url` for `verdict`; empty when it is allowed.
std::string refusal_message(std::string_view url, const UrlVerdict& verdict);

// That ValueError, to be thrown by the caller: each frame an exception leaves costs as much
// again as the check. For a malformed address, raises the URL parser's own error instead.
ValueError refusal_error(std::string_view url, const UrlVerdict& verdict);

}  // namespace korvel::infrastructure::web::internal
