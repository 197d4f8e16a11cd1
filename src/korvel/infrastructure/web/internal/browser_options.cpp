#include "korvel/infrastructure/web/internal/browser_options.hpp"

#include <algorithm>

#include "korvel/host/errors.hpp"
#include "korvel/host/unicode.hpp"

namespace korvel::infrastructure::web::internal {

namespace {

std::string text_at(const Value& map, const char* key) {
  const auto found = map.find(key);
  return found != map.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

bool is_no_proxy(const Value& proxy) {
  return proxy.is_null() || (proxy.is_string() && proxy.get_ref<const std::string&>().empty()) ||
         (proxy.is_object() && proxy.empty());
}

std::optional<ProxySettings> proxy_settings(const Value& proxy) {
  if (is_no_proxy(proxy)) return std::nullopt;
  if (proxy.is_string()) return ProxySettings{.server = proxy.get<std::string>()};
  if (!proxy.is_object()) return std::nullopt;
  if (!proxy.contains("server")) throw KeyError("'server'");
  ProxySettings settings{.server = text_at(proxy, "server"), .bypass = text_at(proxy, "bypass")};
  std::string username = text_at(proxy, "username");
  std::string password = text_at(proxy, "password");
  if (!username.empty() && !password.empty()) {
    settings.credentials.emplace(std::move(username), std::move(password));
  }
  return settings;
}

bool bypasses(std::string_view bypass, std::string_view host) {
  std::size_t at = 0;
  while (at < bypass.size()) {
    const std::size_t end = std::min(bypass.find_first_of(",; ", at), bypass.size());
    const std::string entry = korvel::host::unicode::ascii_lower(bypass.substr(at, end - at));
    at = end + 1;
    if (entry.empty()) continue;
    if (entry == "*" || entry == host) return true;
    if (entry == "<local>" && host.find('.') == std::string_view::npos) return true;
    const std::string_view suffix = std::string_view(entry).substr(entry.starts_with("*.") ? 1 : 0);
    if (suffix.starts_with('.') && (host.ends_with(suffix) || host == suffix.substr(1))) {
      return true;
    }
  }
  return false;
}

}  // namespace korvel::infrastructure::web::internal
