// `OrganizationManager`: the facade of one multi-agent organization. It routes a capability to
// an agent, delegates a task between agents, links agents as parent and children, lists the
// organization, and hands out its seven components.
//
//   types::OrganizationResult routed =
//       co_await manager->route({.request_id = "r1", .capability = "draft"});
//   if (routed.status == "success") use(routed.routing_result->selected_agent->agent_id);
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/organization/interfaces.hpp"

namespace korvel::organization {

class OrganizationManager {
 public:
  virtual ~OrganizationManager() = default;

  virtual async::Task<types::OrganizationResult> route(types::OrganizationRequest request) = 0;
  virtual async::Task<types::OrganizationResult> delegate(types::OrganizationRequest request) = 0;
  virtual async::Task<void> compose(std::string parent_agent_id,
                                    std::vector<std::string> child_agent_ids) = 0;
  virtual async::Task<types::OrganizationResult> query(types::OrganizationRequest request) = 0;

  virtual std::shared_ptr<interfaces::AgentRegistry> get_registry() const = 0;
  virtual std::shared_ptr<interfaces::CapabilityRouter> get_router() const = 0;
  virtual std::shared_ptr<interfaces::DelegationEngine> get_delegation_engine() const = 0;
  virtual std::shared_ptr<interfaces::OrganizationContextManager> get_context_manager() const = 0;
  virtual std::shared_ptr<interfaces::OrganizationPolicyManager> get_policy_manager() const = 0;
  virtual std::shared_ptr<interfaces::ResponsibilityManager> get_responsibility_manager() const = 0;
  virtual std::shared_ptr<interfaces::TeamManager> get_team_manager() const = 0;
};

}  // namespace korvel::organization
