// `InMemoryOrganizationSecurityManager`: permission tables and an audit list, in memory.
//
// A delegation is allowed unless the table holds false for its ordered pair ("source->target"),
// whatever the capability; an agent may use every capability until a non-empty list is set for
// it; organization access is always granted; a chain of at most 10 agents is valid. The tables
// start empty, so every check starts allowed; `set_delegation_permission` and
// `set_agent_permissions` fill them.
//
//   InMemoryOrganizationSecurityManager security;
//   security.set_delegation_permission("a1", "a2", false);
//   bool may = co_await security.check_delegation_permission("a1", "a2");   // false
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "korvel/host/text_hash.hpp"
#include "korvel/organization/interfaces/security.hpp"
#include "korvel/organization/security/types.hpp"

namespace korvel::organization::security {

class InMemoryOrganizationSecurityManager : public interfaces::OrganizationSecurityManager {
 public:
  async::Task<bool> check_agent_permission(std::string agent_id, std::string capability) override;
  async::Task<bool> check_organization_access(std::string organization_id,
                                              std::string agent_id) override;
  async::Task<bool> validate_delegation_chain(std::vector<std::string> delegation_chain) override;
  // Appends an entry holding a copy of `details`.
  async::Task<void> audit_log(std::string event_type, std::string actor, std::string target,
                              Value details) override;

  // The entries in call order: a new list of the stored entries themselves.
  std::vector<std::shared_ptr<AuditEntry>> get_audit_log() const;

  // Records whether `source_agent_id` may delegate to `target_agent_id`.
  void set_delegation_permission(const std::string& source_agent_id,
                                 const std::string& target_agent_id, bool allowed);
  // Restricts `agent_id` to `capabilities`; an empty list lifts the restriction.
  void set_agent_permissions(const std::string& agent_id, std::vector<std::string> capabilities);

  // The synchronous form of `check_delegation_permission`.
  bool delegation_allowed(const std::string& source_agent_id,
                          const std::string& target_agent_id) const;

 protected:
  async::Task<bool> do_check_delegation_permission(std::string source_agent_id,
                                                   std::string target_agent_id,
                                                   std::optional<std::string> capability) override;

 private:
  std::vector<std::shared_ptr<AuditEntry>> audit_log_;
  host::TextHashMap<bool> delegation_permissions_;
  host::TextHashMap<std::vector<std::string>> agent_permissions_;
};

}  // namespace korvel::organization::security
