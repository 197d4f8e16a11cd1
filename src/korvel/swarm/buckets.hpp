// Per-tenant buckets of the swarm's stores.
//
// A store keeps, per kind of state, one map from namespace to that tenant's container (its
// bucket). `open_bucket` is the write path: it creates the bucket on first use and only then
// applies the namespace cap, which the default namespace never counts against. `read_bucket` is
// the read path and never creates anything, so reads of unknown tenants use no capacity.
//
//   OrderedMap<std::string, Sessions> buckets;
//   Sessions& mine = open_bucket(buckets, tenant, [] { return Sessions{}; },
//                                {.max_namespaces = cap, .resource = "session"});
//   Sessions empty;
//   const Sessions& seen = read_bucket(buckets, tenant, empty);   // `empty` when none
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "korvel/host/ordered_map.hpp"
#include "korvel/swarm/tenancy.hpp"
#include "korvel/swarm/types/errors.hpp"

namespace korvel::swarm {

struct OpenBucketOptions {
  // Named namespaces allowed beside the default one; absent or 0: no cap. A negative cap
  // refuses every new named namespace.
  std::optional<std::int64_t> max_namespaces = std::nullopt;
  // What the store holds; a refusal names it followed by " namespace".
  std::string resource = "namespace";
};

// The bucket of `tenant`'s namespace, made by `factory()` and stored when there is none.
// Errors of `resolve_tenant` pass unchanged; SwarmCapacityError(resource + " namespace",
// max_namespaces) when a new named namespace would exceed the cap (nothing is created then); a
// failing factory leaves no entry.
template <class B, class Factory>
B& open_bucket(OrderedMap<std::string, B>& buckets, const std::optional<std::string>& tenant,
               Factory&& factory, const OpenBucketOptions& options = {}) {
  std::string name = resolve_tenant(tenant);
  if (B* existing = buckets.get(name)) return *existing;
  std::int64_t cap = options.max_namespaces.value_or(0);
  if (cap != 0 && name != DEFAULT_TENANT) {
    std::int64_t named = static_cast<std::int64_t>(buckets.size()) -
                         (buckets.contains(std::string(DEFAULT_TENANT)) ? 1 : 0);
    if (named >= cap) throw types::SwarmCapacityError(options.resource + " namespace", cap);
  }
  B made = factory();
  return buckets.try_emplace(std::move(name), std::move(made)).first.value();
}

// The live bucket of `tenant`'s namespace, or `empty` itself when it has none. Creates nothing;
// errors of `resolve_tenant` pass unchanged.
template <class B>
B& read_bucket(OrderedMap<std::string, B>& buckets, const std::optional<std::string>& tenant,
               B& empty) {
  B* found = buckets.get(resolve_tenant(tenant));
  return found ? *found : empty;
}

template <class B>
const B& read_bucket(const OrderedMap<std::string, B>& buckets,
                     const std::optional<std::string>& tenant, const B& empty) {
  const B* found = buckets.get(resolve_tenant(tenant));
  return found ? *found : empty;
}

}  // namespace korvel::swarm
