#include "korvel/organization/security/in_memory.hpp"

#include <algorithm>
#include <utility>

namespace korvel::organization::security {

namespace {

std::string delegation_key(const std::string& source, const std::string& target) {
  return source + "->" + target;
}

}  // namespace

bool InMemoryOrganizationSecurityManager::delegation_allowed(
    const std::string& source_agent_id, const std::string& target_agent_id) const {
  const auto found = delegation_permissions_.find(delegation_key(source_agent_id, target_agent_id));
  return found == delegation_permissions_.end() || found->second;
}

async::Task<bool> InMemoryOrganizationSecurityManager::do_check_delegation_permission(
    std::string source_agent_id, std::string target_agent_id,
    std::optional<std::string> /*capability*/) {
  co_return delegation_allowed(source_agent_id, target_agent_id);
}

async::Task<bool> InMemoryOrganizationSecurityManager::check_agent_permission(
    std::string agent_id, std::string capability) {
  const auto found = agent_permissions_.find(agent_id);
  if (found == agent_permissions_.end() || found->second.empty()) co_return true;
  co_return std::find(found->second.begin(), found->second.end(), capability) !=
      found->second.end();
}

async::Task<bool> InMemoryOrganizationSecurityManager::check_organization_access(
    std::string /*organization_id*/, std::string /*agent_id*/) {
  co_return true;
}

async::Task<bool> InMemoryOrganizationSecurityManager::validate_delegation_chain(
    std::vector<std::string> delegation_chain) {
  co_return delegation_chain.size() <= 10;
}

async::Task<void> InMemoryOrganizationSecurityManager::audit_log(std::string event_type,
                                                                 std::string actor,
                                                                 std::string target,
                                                                 Value details) {
  audit_log_.push_back(std::make_shared<AuditEntry>(AuditEntry{.event_type = std::move(event_type),
                                                               .actor = std::move(actor),
                                                               .target = std::move(target),
                                                               .details = std::move(details)}));
  co_return;
}

std::vector<std::shared_ptr<AuditEntry>> InMemoryOrganizationSecurityManager::get_audit_log()
    const {
  return audit_log_;
}

void InMemoryOrganizationSecurityManager::set_delegation_permission(
    const std::string& source_agent_id, const std::string& target_agent_id, bool allowed) {
  delegation_permissions_.insert_or_assign(delegation_key(source_agent_id, target_agent_id),
                                           allowed);
}

void InMemoryOrganizationSecurityManager::set_agent_permissions(
    const std::string& agent_id, std::vector<std::string> capabilities) {
  agent_permissions_.insert_or_assign(agent_id, std::move(capabilities));
}

}  // namespace korvel::organization::security
