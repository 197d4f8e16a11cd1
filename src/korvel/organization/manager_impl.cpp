#include "korvel/organization/manager_impl.hpp"

#include <utility>

#include "korvel/host/errors.hpp"
#include "korvel/host/value.hpp"
#include "korvel/organization/routing/agent_list_sink.hpp"

namespace korvel::organization {

using types::OrganizationRequest;
using types::OrganizationResult;

namespace {

template <class T>
void require(const std::shared_ptr<T>& component, const char* role) {
  if (!component) throw host::TypeError(std::string(role) + " must not be null");
}

bool routable(const types::AgentDescriptor& agent) {
  if (!agent.metadata.is_object()) return true;
  const auto found = agent.metadata.find("routable");
  return found == agent.metadata.end() || host::truthy(*found);
}

}  // namespace

InMemoryOrganizationManager::InMemoryOrganizationManager(OrganizationComponents components,
                                                         OrganizationManagerOptions options)
    : components_(std::move(components)), options_(std::move(options)) {
  require(components_.agent_registry, "agent_registry");
  require(components_.capability_router, "capability_router");
  require(components_.delegation_engine, "delegation_engine");
  require(components_.context_manager, "context_manager");
  require(components_.policy_manager, "policy_manager");
  require(components_.responsibility_manager, "responsibility_manager");
  require(components_.team_manager, "team_manager");
}

async::Task<OrganizationResult> InMemoryOrganizationManager::route(OrganizationRequest request) {
  types::RoutingRequest routing_request{.request_id = request.request_id,
                                        .capability = request.capability.value_or(""),
                                        .domain = request.domain,
                                        .metadata = request.metadata && !request.metadata->empty()
                                                        ? *request.metadata
                                                        : Value::object()};
  if (auto* sink = dynamic_cast<routing::AgentListSink*>(components_.capability_router.get())) {
    interfaces::DescriptorList listed = co_await components_.agent_registry->all();
    interfaces::DescriptorList agents;
    agents.reserve(listed.size());
    for (auto& agent : listed) {
      if (routable(*agent)) agents.push_back(std::move(agent));
    }
    sink->set_agents(std::move(agents));
  }
  types::RoutingResult routed =
      co_await components_.capability_router->route(std::move(routing_request));
  const bool matched = routed.selected_agent != nullptr;
  co_return OrganizationResult{.request_id = request.request_id,
                               .organization_id = request.organization_id,
                               .status = matched ? "success" : "no_match",
                               .routing_result = std::move(routed)};
}

async::Task<OrganizationResult> InMemoryOrganizationManager::delegate(OrganizationRequest request) {
  types::DelegationRequest delegation_request{
      .delegation_id = request.request_id,
      .source_agent_id = request.source_agent_id.value_or(""),
      .target_agent_id = request.target_agent_id.value_or(""),
      .capability = request.capability,
      .task_input = request.task_input && !request.task_input->empty() ? *request.task_input
                                                                       : Value::object()};
  std::shared_ptr<types::DelegationResult> result;
  if (options_.security && !co_await options_.security->check_delegation_permission(
                               delegation_request.source_agent_id,
                               delegation_request.target_agent_id, delegation_request.capability)) {
    result = std::make_shared<types::DelegationResult>(types::DelegationResult{
        .delegation_id = delegation_request.delegation_id,
        .status = types::DelegationStatus::FAILED,
        .error = "delegation denied: " + delegation_request.source_agent_id + " -> " +
                 delegation_request.target_agent_id});
  } else {
    result = co_await components_.delegation_engine->delegate(std::move(delegation_request));
  }
  const bool succeeded = result && result->status == types::DelegationStatus::COMPLETED;
  co_return OrganizationResult{.request_id = request.request_id,
                               .organization_id = request.organization_id,
                               .status = succeeded ? "success" : "failed",
                               .delegation_result = std::move(result)};
}

async::Task<void> InMemoryOrganizationManager::compose(std::string parent_agent_id,
                                                       std::vector<std::string> child_agent_ids) {
  std::shared_ptr<async::Lock>& slot = compose_locks_[parent_agent_id];
  if (!slot) slot = std::make_shared<async::Lock>();
  const std::shared_ptr<async::Lock> lock = slot;
  // The slot goes with its last user, the lock released or never taken (a cancelled wait).
  struct Leave {
    host::HashMap<std::string, std::shared_ptr<async::Lock>>& locks;
    const std::string& parent;
    const std::shared_ptr<async::Lock>& lock;
    ~Leave() {
      if (lock.use_count() == 2 && !lock->locked()) locks.erase(parent);
    }
  } leave{compose_locks_, parent_agent_id, lock};
  {
    const async::LockGuard held = co_await lock->scoped();
    co_await components_.agent_registry->update(parent_agent_id,
                                                Value{{"child_agent_ids", child_agent_ids}});
    for (const auto& child : child_agent_ids) {
      co_await components_.agent_registry->update(child,
                                                  Value{{"parent_agent_id", parent_agent_id}});
    }
  }
}

async::Task<OrganizationResult> InMemoryOrganizationManager::query(OrganizationRequest request) {
  interfaces::DescriptorList agents = co_await components_.agent_registry->all();
  std::vector<interfaces::TeamPtr> teams = co_await components_.team_manager->all();
  co_return OrganizationResult{.request_id = request.request_id,
                               .organization_id = request.organization_id,
                               .status = "success",
                               .agents = std::move(agents),
                               .teams = std::move(teams)};
}

std::shared_ptr<interfaces::AgentRegistry> InMemoryOrganizationManager::get_registry() const {
  return components_.agent_registry;
}
std::shared_ptr<interfaces::CapabilityRouter> InMemoryOrganizationManager::get_router() const {
  return components_.capability_router;
}
std::shared_ptr<interfaces::DelegationEngine> InMemoryOrganizationManager::get_delegation_engine()
    const {
  return components_.delegation_engine;
}
std::shared_ptr<interfaces::OrganizationContextManager>
InMemoryOrganizationManager::get_context_manager() const {
  return components_.context_manager;
}
std::shared_ptr<interfaces::OrganizationPolicyManager>
InMemoryOrganizationManager::get_policy_manager() const {
  return components_.policy_manager;
}
std::shared_ptr<interfaces::ResponsibilityManager>
InMemoryOrganizationManager::get_responsibility_manager() const {
  return components_.responsibility_manager;
}
std::shared_ptr<interfaces::TeamManager> InMemoryOrganizationManager::get_team_manager() const {
  return components_.team_manager;
}

}  // namespace korvel::organization
