// How the browser back-ends read a caller's proxy: a proxy URL as text, or a map with "server"
// and optionally "bypass" (hosts not to proxy), "username" and "password".
//
//   if (auto proxy = proxy_settings(caller_proxy)) launch.proxy = proxy;
//   bypasses("localhost, .corp.example", "wiki.corp.example");  // true
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "korvel/host/value.hpp"

namespace korvel::infrastructure::web::internal {

struct ProxySettings {
  std::string server{};
  std::string bypass{};
  // Both user name and password, or none.
  std::optional<std::pair<std::string, std::string>> credentials{};
};

// Whether `proxy` names no proxy: null, empty text or an empty map.
bool is_no_proxy(const Value& proxy);

// None for no proxy (null, empty text, an empty map). Raises KeyError for a map without "server".
std::optional<ProxySettings> proxy_settings(const Value& proxy);

// Whether the host `host` (lower case) is one that `bypass` (entries separated by commas,
// semicolons or spaces: a host, ".domain" or "*.domain" for its sub-domains, "*" for all,
// "<local>" for names without a dot) says not to proxy.
bool bypasses(std::string_view bypass, std::string_view host);

}  // namespace korvel::infrastructure::web::internal
