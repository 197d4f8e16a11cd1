// `SecurityManager`: permissions and resource patterns of organizations per namespace, the audit
// log of every verdict, and the host's administration of both.
//
//   security.grant("acme", "query");
//   bool ok = co_await security.check_permission("acme", "query");   // true, and audited
//   security.grant_resource("acme", "swarm/task/*");
//   auto entries = security.audit_entries(0, 10);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/host/ordered_map.hpp"
#include "korvel/host/value.hpp"
#include "korvel/swarm/interfaces/tenant.hpp"
#include "korvel/swarm/security/types.hpp"

namespace korvel::swarm::interfaces {

class SecurityManager {
 public:
  virtual ~SecurityManager() = default;

  // Whether the organization may perform `permission` in the namespace.
  async::Task<bool> check_permission(std::string organization_id, std::string permission,
                                     Tenant tenant = std::nullopt) {
    return do_check_permission(std::move(organization_id), std::move(permission),
                               std::move(tenant));
  }
  // Whether the organization may touch `resource` in the namespace.
  async::Task<bool> validate_access(std::string organization_id, std::string resource,
                                    Tenant tenant = std::nullopt) {
    return do_validate_access(std::move(organization_id), std::move(resource), std::move(tenant));
  }
  // Records one entry in the namespace's audit log.
  async::Task<void> audit_log(std::string event_type, std::string actor, std::string target,
                              Value details, Tenant tenant = std::nullopt) {
    return do_audit_log(std::move(event_type), std::move(actor), std::move(target),
                        std::move(details), std::move(tenant));
  }
  // Strict mode refuses organizations without grants (or without patterns).
  virtual void set_strict(bool strict) = 0;
  void grant(const std::string& organization_id, const std::string& permission,
             const Tenant& tenant = std::nullopt) {
    do_grant(organization_id, permission, tenant);
  }
  void grant_resource(const std::string& organization_id, const std::string& pattern,
                      const Tenant& tenant = std::nullopt) {
    do_grant_resource(organization_id, pattern, tenant);
  }
  // The organization's patterns in grant order (a new list).
  std::vector<std::string> resource_patterns(const std::string& organization_id,
                                             const Tenant& tenant = std::nullopt) const {
    return do_resource_patterns(organization_id, tenant);
  }
  // Copies of the retained entries from `offset` (negative: 0), at most `limit` (absent: all).
  std::vector<security::AuditEntry> audit_entries(std::int64_t offset = 0,
                                                  std::optional<std::int64_t> limit = std::nullopt,
                                                  const Tenant& tenant = std::nullopt) const {
    return do_audit_entries(offset, limit, tenant);
  }
  // Copies of every retained entry, oldest first.
  std::vector<security::AuditEntry> get_audit_log(const Tenant& tenant = std::nullopt) const {
    return do_audit_entries(0, std::nullopt, tenant);
  }
  // The two counts of the default namespace.
  std::int64_t audit_retained() const { return audit_retained_for(std::nullopt); }
  std::int64_t audit_dropped() const { return audit_dropped_for(std::nullopt); }
  // Entries the namespace retains now, and entries it has lost.
  virtual std::int64_t audit_retained_for(const Tenant& tenant) const = 0;
  virtual std::int64_t audit_dropped_for(const Tenant& tenant) const = 0;
  // Namespace to its retained entry count, for each namespace holding a log.
  virtual OrderedMap<std::string, std::int64_t> namespaces() const = 0;

 protected:
  virtual async::Task<bool> do_check_permission(std::string organization_id, std::string permission,
                                                Tenant tenant) = 0;
  virtual async::Task<bool> do_validate_access(std::string organization_id, std::string resource,
                                               Tenant tenant) = 0;
  virtual async::Task<void> do_audit_log(std::string event_type, std::string actor,
                                         std::string target, Value details, Tenant tenant) = 0;
  virtual void do_grant(const std::string& organization_id, const std::string& permission,
                        const Tenant& tenant) = 0;
  virtual void do_grant_resource(const std::string& organization_id, const std::string& pattern,
                                 const Tenant& tenant) = 0;
  virtual std::vector<std::string> do_resource_patterns(const std::string& organization_id,
                                                        const Tenant& tenant) const = 0;
  virtual std::vector<security::AuditEntry> do_audit_entries(std::int64_t offset,
                                                             std::optional<std::int64_t> limit,
                                                             const Tenant& tenant) const = 0;
};

}  // namespace korvel::swarm::interfaces
