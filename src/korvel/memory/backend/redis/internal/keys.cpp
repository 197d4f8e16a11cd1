#include "korvel/memory/backend/redis/internal/keys.hpp"

#include "korvel/host/errors.hpp"

namespace korvel::memory::backend::internal {

std::string glob_escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\' || c == '*' || c == '?' || c == '[' || c == ']') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::string KeyScheme::record(std::string_view tenant, std::string_view id) const {
  if (tenant.find('\0') != std::string_view::npos) {
    throw ValueError(
        "tenant may not contain a NUL byte \u2014 it separates the tenant from the record id, and "
        "allowing it would let one tenant address another's keys.");
  }
  if (id.find('\0') != std::string_view::npos) {
    throw ValueError(
        "record id may not contain a NUL byte \u2014 it separates the tenant from the record id, "
        "and allowing it would let one tenant address another's keys.");
  }
  std::string key = record_head();
  key.append(tenant).push_back('\0');
  key.append(id);
  return key;
}

std::string KeyScheme::legacy(std::string_view tenant, std::string_view id) const {
  std::string key = record_head();
  key.append(tenant).push_back(':');
  key.append(id);
  return key;
}

std::string KeyScheme::index(std::string_view tenant) const {
  std::string key = prefix_ + "tenant:";
  key.append(tenant);
  return key;
}

}  // namespace korvel::memory::backend::internal
