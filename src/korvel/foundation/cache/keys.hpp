// The cache-key rules that several subsystems share.
//
// `make_key` turns a policy and key parts into a scoped, namespaced, versioned key;
// `make_hash_key` digests content into a fixed-length key; `retrieval_namespace_prefix` gives the
// prefix under which every cached retrieval result of one namespace lies, so one
// `delete_prefix` drops them all. Equal inputs give equal keys in every process.
//
//   CacheKeyGenerator::make_key({.namespace_ = "chat", .scope = CacheScope::SESSION}, {"42"});
//   // "s:chat:42"
//   CacheKeyGenerator::retrieval_namespace_prefix("tenant-a");   // "kr:query:<64 hex>:"
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "korvel/foundation/cache/policy.hpp"

namespace korvel::foundation::cache {

// Stateless key scheme; safe from any thread.
class CacheKeyGenerator {
 public:
  CacheKeyGenerator() = delete;

  // "<scope letter>:<namespace>:<parts joined by ':'>", then ":v<version>" when version > 1.
  // Parts are used verbatim (a part holding ':' is not escaped). Raises KeyError naming the
  // scope when it is none of the four members.
  static std::string make_key(const CachePolicy& policy, const std::vector<std::string>& parts);

  static constexpr std::string_view RETRIEVAL_NAMESPACE_ROOT = "kr:query:";

  // RETRIEVAL_NAMESPACE_ROOT, the SHA-256 hex of `namespace_`, then ':' (always 74 characters),
  // so no namespace's prefix begins another's and none begins a `make_key` key.
  static std::string retrieval_namespace_prefix(std::string_view namespace_);

  // The SHA-256 digest of the UTF-8 bytes of `content`, as 64 lower-case hex digits.
  static std::string make_hash_key(std::string_view content);
};

}  // namespace korvel::foundation::cache
