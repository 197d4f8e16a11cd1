// The scopes a cache key can be made for.
//
// A scope only chooses the first letter of a key built by `CacheKeyGenerator::make_key`; nothing
// ties it to the lifetime of a tenant, session or request, so no entry expires when one ends.
//
//   CachePolicy policy{.scope = CacheScope::TENANT};   // keys begin "t:"
#pragma once

#include <boost/describe.hpp>

namespace korvel::foundation::cache {

// Text values "global", "tenant", "session", "request".
enum class CacheScope { GLOBAL, TENANT, SESSION, REQUEST };
BOOST_DESCRIBE_ENUM(CacheScope, GLOBAL, TENANT, SESSION, REQUEST)

}  // namespace korvel::foundation::cache
