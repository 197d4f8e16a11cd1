// `OrganizationSecurityManager`: permission questions about agents, delegations and access, the
// acceptability of delegation chains, and an audit record. A denial is a false answer.
//
//   bool may = co_await security.check_delegation_permission("a1", "a2");
//   co_await security.audit_log("delegation", "a1", "a2", Value::object());
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/host/value.hpp"

namespace korvel::organization::interfaces {

class OrganizationSecurityManager {
 public:
  virtual ~OrganizationSecurityManager() = default;
  // Whether `source_agent_id` may delegate to `target_agent_id` (for `capability`, when named).
  async::Task<bool> check_delegation_permission(
      std::string source_agent_id, std::string target_agent_id,
      std::optional<std::string> capability = std::nullopt) {
    return do_check_delegation_permission(std::move(source_agent_id), std::move(target_agent_id),
                                          std::move(capability));
  }
  virtual async::Task<bool> check_agent_permission(std::string agent_id,
                                                   std::string capability) = 0;
  virtual async::Task<bool> check_organization_access(std::string organization_id,
                                                      std::string agent_id) = 0;
  virtual async::Task<bool> validate_delegation_chain(
      std::vector<std::string> delegation_chain) = 0;
  // Records one audit event; `details` is a map (a copy is kept).
  virtual async::Task<void> audit_log(std::string event_type, std::string actor, std::string target,
                                      Value details) = 0;

 protected:
  virtual async::Task<bool> do_check_delegation_permission(
      std::string source_agent_id, std::string target_agent_id,
      std::optional<std::string> capability) = 0;
};

}  // namespace korvel::organization::interfaces
