// Settings a cache user keeps beside its cache provider.
//
// The key scheme reads `namespace_`, `scope` and `version`; callers read `ttl` as the
// time-to-live of writes that name none. `max_size`, `eviction`, `compression` and
// `serialization` are carried for cache implementations and callers; nothing in the library acts
// on them (the in-process cache takes its own bounds at construction).
//
//   CachePolicy policy{.namespace_ = "docs", .scope = CacheScope::TENANT, .version = 2};
//   auto key = CacheKeyGenerator::make_key(policy, {"t1", "q"});   // "t:docs:t1:q:v2"
#pragma once

#include <boost/describe.hpp>

#include <string>

#include "korvel/foundation/cache/scope.hpp"

namespace korvel::foundation::cache {

// A plain record; no field is validated.
struct CachePolicy {
  double ttl = 300.0;  // seconds
  std::string namespace_{};
  CacheScope scope = CacheScope::GLOBAL;
  int max_size = 1000;
  std::string eviction = "lru";
  int version = 1;
  bool compression = false;
  std::string serialization = "json";

  bool operator==(const CachePolicy&) const = default;
};
BOOST_DESCRIBE_STRUCT(CachePolicy, (),
                      (ttl, namespace_, scope, max_size, eviction, version, compression,
                       serialization))

}  // namespace korvel::foundation::cache
