#include "korvel/memory/tenant.hpp"

#include <algorithm>
#include <array>

namespace korvel::memory {

namespace {

constexpr std::array<std::string_view, 6> WRITE_OPERATIONS{"store",   "update",  "delete",
                                                           "archive", "restore", "feedback"};
constexpr std::array<std::string_view, 5> READ_OPERATIONS{"read", "get", "search", "list",
                                                          "navigate"};

bool among(const auto& set, std::string_view operation) {
  return std::find(set.begin(), set.end(), operation) != set.end();
}

bool holds(const TenantContext& context, std::string_view permission) {
  return std::find(context.permissions.begin(), context.permissions.end(), permission) !=
         context.permissions.end();
}

// Text under `key` of a metadata map, absent when missing, null or not text.
const std::string* metadata_text(const Value& metadata, std::string_view key) {
  const Value* value = metadata.is_object() ? host::find_key(metadata, key) : nullptr;
  return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

bool user_scope_allows(std::string_view operation, const MemoryRecord& item,
                       const TenantContext& context) {
  // An empty id on either side is no user, so an anonymous caller never owns unowned records.
  const bool owner =
      context.user_id && !context.user_id->empty() && *context.user_id == item.user_id;
  if (owner) return true;
  if (among(READ_OPERATIONS, operation)) return holds(context, "memory:read:shared");
  if (among(WRITE_OPERATIONS, operation)) {
    return holds(context, "memory:admin") || holds(context, "memory:" + std::string(operation));
  }
  return holds(context, "memory:admin");
}

}  // namespace

bool MemoryAccessPolicy::check(std::string_view operation, const MemoryRecord* item,
                               const TenantContext& context) const {
  if (item == nullptr) return false;
  const Value* scope_value =
      item->metadata.is_object() ? host::find_key(item->metadata, "scope") : nullptr;
  if (scope_value != nullptr && !scope_value->is_string()) return false;
  const std::string scope =
      scope_value == nullptr ? "user" : scope_value->get_ref<const std::string&>();
  if (scope == "system") return holds(context, "memory:admin");
  if (scope == "organization") {
    const std::string* organization = metadata_text(item->metadata, "organization_id");
    return organization != nullptr && context.organization_id &&
           *organization == *context.organization_id;
  }
  if (scope == "user") return user_scope_allows(operation, *item, context);
  if (scope == "session") {
    return item->session_id && context.session_id && *item->session_id == *context.session_id;
  }
  return false;
}

}  // namespace korvel::memory
