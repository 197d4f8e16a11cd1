// `InMemoryOrganizationManager`: the organization facade over seven components it is given.
//
// `route` hands the registry's routable agents (metadata "routable" absent or truthy) to a
// router that derives from `routing::AgentListSink`, then routes: "success" with a selected
// agent, else "no_match". `delegate` runs the request's source, target, capability and task
// through the engine (strategy "single", depth 0): "success" when COMPLETED, else "failed".
// With a security manager, a delegation its `check_delegation_permission` refuses answers
// "failed" with a FAILED result "delegation denied: <source> -> <target>" and runs nothing.
// `compose` sets the parent's `child_agent_ids` and each child's `parent_agent_id`; two composes
// of one parent through one manager take turns, so their updates never interleave. `query`
// lists agents and teams. The default namespace throughout; component errors pass through.
//
//   InMemoryOrganizationManager manager({.agent_registry = registry,
//                                        .capability_router = router,
//                                        .delegation_engine = engine,
//                                        .context_manager = contexts,
//                                        .policy_manager = policies,
//                                        .responsibility_manager = responsibilities,
//                                        .team_manager = teams});
//   auto done = co_await manager.delegate(
//       {.request_id = "d1", .source_agent_id = "lead", .target_agent_id = "writer",
//        .task_input = Value{{"input", "Draft the memo"}}});
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "korvel/async/lock.hpp"
#include "korvel/host/hash_tables.hpp"
#include "korvel/organization/manager.hpp"

namespace korvel::organization {

// The seven required components.
struct OrganizationComponents {
  std::shared_ptr<interfaces::AgentRegistry> agent_registry{};
  std::shared_ptr<interfaces::CapabilityRouter> capability_router{};
  std::shared_ptr<interfaces::DelegationEngine> delegation_engine{};
  std::shared_ptr<interfaces::OrganizationContextManager> context_manager{};
  std::shared_ptr<interfaces::OrganizationPolicyManager> policy_manager{};
  std::shared_ptr<interfaces::ResponsibilityManager> responsibility_manager{};
  std::shared_ptr<interfaces::TeamManager> team_manager{};
};

struct OrganizationManagerOptions {
  // Checks every delegation's source and target before the engine runs it.
  std::shared_ptr<interfaces::OrganizationSecurityManager> security{};
};

class InMemoryOrganizationManager : public OrganizationManager {
 public:
  // TypeError "<component> must not be null" for a missing component.
  explicit InMemoryOrganizationManager(OrganizationComponents components,
                                       OrganizationManagerOptions options = {});

  async::Task<types::OrganizationResult> route(types::OrganizationRequest request) override;
  async::Task<types::OrganizationResult> delegate(types::OrganizationRequest request) override;
  async::Task<void> compose(std::string parent_agent_id,
                            std::vector<std::string> child_agent_ids) override;
  async::Task<types::OrganizationResult> query(types::OrganizationRequest request) override;

  std::shared_ptr<interfaces::AgentRegistry> get_registry() const override;
  std::shared_ptr<interfaces::CapabilityRouter> get_router() const override;
  std::shared_ptr<interfaces::DelegationEngine> get_delegation_engine() const override;
  std::shared_ptr<interfaces::OrganizationContextManager> get_context_manager() const override;
  std::shared_ptr<interfaces::OrganizationPolicyManager> get_policy_manager() const override;
  std::shared_ptr<interfaces::ResponsibilityManager> get_responsibility_manager() const override;
  std::shared_ptr<interfaces::TeamManager> get_team_manager() const override;

 private:
  OrganizationComponents components_;
  // A lock per parent that a compose holds or awaits; kept only while one does.
  host::HashMap<std::string, std::shared_ptr<async::Lock>> compose_locks_;
  OrganizationManagerOptions options_;
};

}  // namespace korvel::organization
