// The caller's restrictions on a memory retrieval.
//
// A policy travels beside the `MemoryPlan`: the plan says what to look for, the policy what the
// caller may get (types, age, result cap, tenant and user, permissions, personal data). No
// operation changes the policy it is called on.
//
//   auto policy = MemoryPolicy::for_tenant("acme", "u1");
//   policy.is_tenant_allowed("acme");              // true; any other tenant: false
//   policy.get_top_k(10);                          // 10 (no cap set)
//   MemoryPolicy narrower = policy.merge({.top_k = 3, .exclude_pii = true});
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/describe/class.hpp>

#include "korvel/host/value.hpp"
#include "korvel/memory/types.hpp"

namespace korvel::memory {

struct MemoryPolicy {
  std::vector<MemoryType> allowed_types{};   // empty: every type
  std::vector<MemoryType> excluded_types{};  // wins over allowed_types
  std::optional<std::int64_t> max_age{};     // days
  std::optional<std::int64_t> top_k{};
  std::optional<std::string> tenant{};
  std::optional<std::vector<std::string>> allowed_tenants{};  // absent: every tenant
  std::vector<std::string> permissions{};
  bool exclude_pii = false;
  Value custom_filters = Value::object();
  std::optional<std::string> user{};

  bool is_type_allowed(MemoryType memory_type) const;
  // True when `allowed_tenants` is absent or lists `tenant`; an empty list refuses every tenant.
  bool is_tenant_allowed(std::string_view tenant_id) const;
  // The smaller of `top_k` (when set; 0 included) and `plan_top_k`.
  std::int64_t get_top_k(std::int64_t plan_top_k) const;
  // A new policy in which `other`'s values win where they are set (a non-empty list, a non-zero
  // integer, a non-empty text, true), filters merged key by key, and `other`'s user wins when
  // present, even empty.
  MemoryPolicy merge(const MemoryPolicy& other) const;

  static MemoryPolicy default_() { return {}; }
  // A policy confined to `tenant_id` (its only allowed tenant), on behalf of `user`.
  static MemoryPolicy for_tenant(std::string tenant_id,
                                 std::optional<std::string> user = std::nullopt);

  bool operator==(const MemoryPolicy&) const = default;
};
BOOST_DESCRIBE_STRUCT(MemoryPolicy, (),
                      (allowed_types, excluded_types, max_age, top_k, tenant, allowed_tenants,
                       permissions, exclude_pii, custom_filters, user))

}  // namespace korvel::memory
