#include "korvel/infrastructure/web/internal/browser_options.hpp"

#include "korvel/host/errors.hpp"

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

}  // namespace korvel::infrastructure::web::internal
