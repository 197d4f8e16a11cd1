#include "korvel/runtime/knowledge/tenancy.hpp"

#include "korvel/host/errors.hpp"

namespace korvel::runtime::knowledge {

std::string resolve_tenant(const std::optional<std::string>& tenant) {
  if (!tenant) return std::string(DEFAULT_TENANT);
  if (*tenant == DEFAULT_TENANT) {
    throw ValueError(
        "tenant='__default__' is reserved for the implicit default namespace; pass tenant=None "
        "to reach it.");
  }
  return *tenant;
}

std::string scoped_key(std::string_view tenant, std::string_view key) {
  if (tenant.find('\0') != std::string_view::npos) {
    throw ValueError(
        "tenant may not contain a NUL byte -- it separates the namespace from the key, and "
        "allowing it would let one tenant address another's keys.");
  }
  if (key.find('\0') != std::string_view::npos) {
    throw ValueError(
        "key may not contain a NUL byte -- it separates the namespace from the key, and allowing "
        "it would let one tenant address another's keys.");
  }
  if (tenant == DEFAULT_TENANT) return std::string(key);
  std::string scoped;
  scoped.reserve(tenant.size() + 1 + key.size());
  scoped.append(tenant).push_back('\0');
  scoped.append(key);
  return scoped;
}

}  // namespace korvel::runtime::knowledge
