// The tenancy rules every tenant-aware store of the library follows.
//
// A caller that names no tenant works in one implicit namespace, `DEFAULT_TENANT`, whose keys
// carry no prefix; any other tenant is a text used as given (case and blanks count, and the
// empty text is a tenant of its own). Keys in a shared key space are built with `scoped_key`,
// which puts a NUL between tenant and key and refuses NUL in either, so no tenant can address
// another's keys. Memory records keep their own default tenant ("default").
//
//   resolve_tenant(std::nullopt);              // "__default__"
//   resolve_tenant("acme");                    // "acme"
//   scoped_key(resolve_tenant("acme"), "d1");  // "acme\0d1"
//   scoped_key(DEFAULT_TENANT, "d1");          // "d1"
//   resolve_tenant("__default__");             // ValueError: reserved
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvel::runtime::knowledge {

inline constexpr std::string_view DEFAULT_TENANT = "__default__";

// The namespace for `tenant`: DEFAULT_TENANT when absent, else the tenant unchanged. ValueError
// when "__default__" is passed explicitly.
std::string resolve_tenant(const std::optional<std::string>& tenant);

// The key of `key` in the namespace `tenant` (already resolved): `key` itself for
// DEFAULT_TENANT, else tenant + NUL + key. ValueError when either contains NUL (the tenant's
// check first).
std::string scoped_key(std::string_view tenant, std::string_view key);

// The same operation as `scoped_key`, under the name chunk stores use.
inline std::string chunk_key(std::string_view tenant, std::string_view key) {
  return scoped_key(tenant, key);
}

}  // namespace korvel::runtime::knowledge
