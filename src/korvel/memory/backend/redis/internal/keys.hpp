// The Redis keys of the memory backend, all under one prefix (by default "memory:"):
//
//   <prefix>record:<tenant>\0<id>   hash: one record (the NUL cannot occur in a tenant or an id)
//   <prefix>record:<tenant>:<id>    hash in the older layout: read and removed, never written;
//                                   ambiguous when a tenant or id holds ':', so its stored
//                                   "tenant" field decides whose it is
//   <prefix>tenant:<tenant>         set: the ids of the tenant's records
//
//   KeyScheme keys("memory:");
//   keys.record("t1", "r1");   // "memory:record:t1\0r1"
#pragma once

#include <string>
#include <string_view>

namespace korvel::memory::backend::internal {

// `text` with `\`, `*`, `?`, `[` and `]` escaped, so that it matches only itself in a glob.
std::string glob_escaped(std::string_view text);

class KeyScheme {
 public:
  explicit KeyScheme(std::string prefix) : prefix_(std::move(prefix)) {}

  const std::string& prefix() const noexcept { return prefix_; }
  // The record key of (tenant, id). ValueError when either holds a NUL, the tenant tested first:
  // a NUL would let one tenant address another's keys.
  std::string record(std::string_view tenant, std::string_view id) const;
  std::string legacy(std::string_view tenant, std::string_view id) const;
  std::string index(std::string_view tenant) const;
  // prefix + "record:": what every record key, in either layout, starts with.
  std::string record_head() const { return prefix_ + "record:"; }
  // Scan patterns of every record hash (both layouts) and every tenant index set; the prefix is
  // escaped, so its glob characters match only themselves.
  std::string record_pattern() const { return glob_escaped(prefix_) + "record:*"; }
  std::string index_pattern() const { return glob_escaped(prefix_) + "tenant:*"; }
  // Both at once, so that one walk of the key space finds the records and the sets; it also
  // matches a few other words of their shape ("tenard:"), which the caller tells apart.
  std::string record_or_index_pattern() const {
    return glob_escaped(prefix_) + "[rt]e[cn][oa][rn][dt]:*";
  }

 private:
  std::string prefix_;
};

}  // namespace korvel::memory::backend::internal
