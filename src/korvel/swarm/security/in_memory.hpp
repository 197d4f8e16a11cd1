// `InMemorySecurityManager`: permission grants, resource patterns, strict mode and the audit log
// of the swarm, in process memory per namespace.
//
// An organization without grants in a namespace passes `check_permission` unless strict mode is
// on; one with grants passes exactly for the permissions granted (exact text). Likewise for
// resource patterns in `validate_access`: a pattern ending in "*" is a prefix, any other pattern
// the exact resource. Every check writes an audit entry {"allowed": verdict}. Each namespace's
// log keeps at most `max_audit_entries` entries (oldest evicted, one warning per namespace until
// its log is dropped); at most `max_namespaces` namespaces hold a log, and writing a new one
// drops the whole log of the least recently written namespace (the default one included), with
// a warning each time. Losses are counted. A negative or 0 cap is no cap. Warnings go to
// "korvel.swarm.security.in_memory". Governance is open by default: no grants, no strict mode.
//
//   InMemorySecurityManager security({.max_audit_entries = 10'000});
//   security.grant("acme", "distribute");
//   co_await security.check_permission("acme", "distribute");    // true
//   security.audit_retained();                                   // 1
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "korvel/host/ordered_map.hpp"
#include "korvel/host/text_hash.hpp"
#include "korvel/swarm/interfaces/security.hpp"

namespace korvel::swarm::security {

struct SecurityOptions {
  bool strict = false;
  std::optional<std::int64_t> max_audit_entries = std::nullopt;
  std::optional<std::int64_t> max_namespaces = std::nullopt;
};

// Whether `pattern` covers `resource`: a final "*" makes the rest a prefix; otherwise equality.
bool matches(std::string_view pattern, std::string_view resource);

class InMemorySecurityManager : public interfaces::SecurityManager {
 public:
  explicit InMemorySecurityManager(SecurityOptions options = {});

  void set_strict(bool strict) override { strict_ = strict; }
  std::int64_t audit_retained_for(const interfaces::Tenant& tenant) const override;
  std::int64_t audit_dropped_for(const interfaces::Tenant& tenant) const override;
  OrderedMap<std::string, std::int64_t> namespaces() const override;
  // Whole logs dropped by the namespace cap so far.
  std::int64_t audit_namespaces_dropped() const { return namespaces_dropped_; }

  // The verdicts without their audit entries.
  bool permitted(const std::string& organization_id, const std::string& permission,
                 const interfaces::Tenant& tenant = std::nullopt) const;
  bool accessible(const std::string& organization_id, const std::string& resource,
                  const interfaces::Tenant& tenant = std::nullopt) const;
  // `audit_log` without a coroutine frame.
  void record(AuditEntry entry, const interfaces::Tenant& tenant = std::nullopt);

 protected:
  async::Task<bool> do_check_permission(std::string organization_id, std::string permission,
                                        interfaces::Tenant tenant) override;
  async::Task<bool> do_validate_access(std::string organization_id, std::string resource,
                                       interfaces::Tenant tenant) override;
  async::Task<void> do_audit_log(std::string event_type, std::string actor, std::string target,
                                 Value details, interfaces::Tenant tenant) override;
  void do_grant(const std::string& organization_id, const std::string& permission,
                const interfaces::Tenant& tenant) override;
  void do_grant_resource(const std::string& organization_id, const std::string& pattern,
                         const interfaces::Tenant& tenant) override;
  std::vector<std::string> do_resource_patterns(const std::string& organization_id,
                                                const interfaces::Tenant& tenant) const override;
  std::vector<AuditEntry> do_audit_entries(std::int64_t offset, std::optional<std::int64_t> limit,
                                           const interfaces::Tenant& tenant) const override;

 private:
  using Log = std::deque<AuditEntry>;
  using Grants = host::TextHashMap<host::TextHashSet>;
  using Patterns = host::TextHashMap<std::vector<std::string>>;

  Log& open_log(const std::string& name);
  void drop_oldest_namespace();
  void evict(const std::string& name, Log& log);
  std::int64_t namespace_cap() const { return std::max<std::int64_t>(max_namespaces_, 0); }

  bool strict_;
  std::int64_t max_audit_entries_;
  std::int64_t max_namespaces_;
  OrderedMap<std::string, Log> audit_logs_;
  host::TextHashMap<std::int64_t> audit_dropped_by_ns_;
  host::TextHashSet overflow_warned_;
  std::int64_t namespaces_dropped_ = 0;
  host::TextHashMap<Grants> permissions_;
  host::TextHashMap<Patterns> resources_;
};

}  // namespace korvel::swarm::security
