#include "korvel/tools/permissions.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "korvel/host/errors.hpp"
#include "korvel/host/text.hpp"

namespace korvel::tools {

namespace {

bool holds(const std::vector<std::string>& granted, std::string_view permission) {
  return std::find(granted.begin(), granted.end(), permission) != granted.end();
}

// The ":"-separated parts of `text` (an empty text is one empty part).
std::vector<std::string_view> parts_of(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t colon = text.find(':', start);
    if (colon == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, colon - start));
    start = colon + 1;
  }
}

}  // namespace

std::vector<std::string> normalize_permissions(const Value& value) {
  if (value.is_null()) return {};
  if (value.is_string()) return {value.get<std::string>()};
  std::vector<std::string> out;
  if (value.is_object()) {
    for (const auto& [key, _] : value.items()) out.push_back(key);
    return out;
  }
  if (!value.is_array()) {
    throw TypeError(
        fmt::format("permissions must be a text or a list of texts, got {}", host::repr(value)));
  }
  for (const Value& entry : value) out.push_back(host::str_form(entry));
  return out;
}

bool has_permission(std::string_view required, const std::vector<std::string>& granted) {
  if (holds(granted, required) || holds(granted, "*")) return true;
  // "tool:*" and the per-tool wildcard speak for the tool area only: a grant meant for tools
  // must not open another area's permissions (memory, plugins) that happen to share a shape.
  const auto parts = parts_of(required);
  if (parts.front() != "tool") return false;
  if (holds(granted, ToolPermission::ALL)) return true;
  return parts.size() >= 3 && holds(granted, fmt::format("tool:{}:*", parts[1]));
}

std::vector<std::string> missing_permissions(const std::vector<std::string>& required,
                                             const std::vector<std::string>& granted) {
  std::vector<std::string> missing;
  for (const auto& permission : required) {
    if (!has_permission(permission, granted)) missing.push_back(permission);
  }
  return missing;
}

PermissionResult PermissionChecker::check(const ToolDescriptor& descriptor,
                                          const std::vector<std::string>& user_permissions) const {
  if (descriptor.required_permissions.empty()) return {.granted = true};
  auto missing = missing_permissions(descriptor.required_permissions, user_permissions);
  if (missing.empty()) return {.granted = true};
  std::string reason = fmt::format("Missing permissions: {}", fmt::join(missing, ", "));
  return {.granted = false, .missing = std::move(missing), .reason = std::move(reason)};
}

}  // namespace korvel::tools
