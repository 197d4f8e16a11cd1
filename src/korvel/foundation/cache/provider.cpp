#include "korvel/foundation/cache/provider.hpp"

#include <fmt/format.h>

#include "korvel/host/errors.hpp"
#include "korvel/host/type_ref.hpp"

namespace korvel::foundation::cache {

async::Task<long long> CacheProvider::delete_prefix(std::string_view /*prefix*/) {
  throw NotImplementedError(fmt::format(
      "{} cannot delete by prefix; scoped cache invalidation needs it. Implement delete_prefix, "
      "or use a provider that supports it.",
      host::type_ref_of(*this).name()));
  co_return 0;
}

}  // namespace korvel::foundation::cache
