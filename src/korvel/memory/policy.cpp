#include "korvel/memory/policy.hpp"

#include <algorithm>

namespace korvel::memory {

namespace {

template <class T>
bool contains(const std::vector<T>& list, const auto& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Whether a value counts as set when merging: non-empty, non-zero or true.
bool is_set(const std::vector<MemoryType>& v) { return !v.empty(); }
bool is_set(const std::vector<std::string>& v) { return !v.empty(); }
bool is_set(const std::optional<std::int64_t>& v) { return v && *v != 0; }
bool is_set(const std::optional<std::string>& v) { return v && !v->empty(); }
bool is_set(const std::optional<std::vector<std::string>>& v) { return v && !v->empty(); }
bool is_set(bool v) { return v; }

template <class T>
T pick(const T& mine, const T& theirs) {
  return is_set(theirs) ? theirs : mine;
}

}  // namespace

bool MemoryPolicy::is_type_allowed(MemoryType memory_type) const {
  if (contains(excluded_types, memory_type)) return false;
  return allowed_types.empty() || contains(allowed_types, memory_type);
}

bool MemoryPolicy::is_tenant_allowed(std::string_view tenant_id) const {
  return !allowed_tenants || contains(*allowed_tenants, tenant_id);
}

std::int64_t MemoryPolicy::get_top_k(std::int64_t plan_top_k) const {
  return top_k ? std::min(*top_k, plan_top_k) : plan_top_k;
}

MemoryPolicy MemoryPolicy::merge(const MemoryPolicy& other) const {
  Value filters = custom_filters.is_object() ? custom_filters : Value::object();
  if (other.custom_filters.is_object()) {
    for (const auto& [key, value] : other.custom_filters.items()) filters[key] = value;
  }
  return MemoryPolicy{
      .allowed_types = pick(allowed_types, other.allowed_types),
      .excluded_types = pick(excluded_types, other.excluded_types),
      .max_age = pick(max_age, other.max_age),
      .top_k = pick(top_k, other.top_k),
      .tenant = pick(tenant, other.tenant),
      .allowed_tenants = pick(allowed_tenants, other.allowed_tenants),
      .permissions = pick(permissions, other.permissions),
      .exclude_pii = pick(exclude_pii, other.exclude_pii),
      .custom_filters = std::move(filters),
      .user = other.user ? other.user : user,
  };
}

MemoryPolicy MemoryPolicy::for_tenant(std::string tenant_id, std::optional<std::string> user) {
  return MemoryPolicy{.tenant = tenant_id,
                      .allowed_tenants = std::vector<std::string>{tenant_id},
                      .user = std::move(user)};
}

}  // namespace korvel::memory
