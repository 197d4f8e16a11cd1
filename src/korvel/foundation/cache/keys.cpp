#include "korvel/foundation/cache/keys.hpp"

#include <fmt/format.h>

#include "korvel/host/errors.hpp"
#include "korvel/host/ids.hpp"

namespace korvel::foundation::cache {

namespace {

char scope_letter(CacheScope scope) {
  switch (scope) {
    case CacheScope::GLOBAL:
      return 'g';
    case CacheScope::TENANT:
      return 't';
    case CacheScope::SESSION:
      return 's';
    case CacheScope::REQUEST:
      return 'r';
  }
  throw KeyError(fmt::format("<CacheScope {}>", static_cast<int>(scope)));
}

}  // namespace

std::string CacheKeyGenerator::make_key(const CachePolicy& policy,
                                        const std::vector<std::string>& parts) {
  std::string key =
      fmt::format("{}:{}:{}", scope_letter(policy.scope), policy.namespace_, fmt::join(parts, ":"));
  if (policy.version > 1) key += fmt::format(":v{}", policy.version);
  return key;
}

std::string CacheKeyGenerator::retrieval_namespace_prefix(std::string_view namespace_) {
  return fmt::format("{}{}:", RETRIEVAL_NAMESPACE_ROOT, make_hash_key(namespace_));
}

std::string CacheKeyGenerator::make_hash_key(std::string_view content) {
  return host::sha256_hex(content);
}

}  // namespace korvel::foundation::cache
