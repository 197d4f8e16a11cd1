#include "korvel/organization/extensions/registry.hpp"

#include <utility>

#include "korvel/host/errors.hpp"
#include "korvel/host/text_hash.hpp"

namespace korvel::organization::extensions {

namespace {

template <class T>
void file(host::TextHashMap<std::shared_ptr<T>>& map, std::shared_ptr<T> extension) {
  if (!extension) throw host::TypeError("extension must not be null");
  std::string name = extension->name();
  map.insert_or_assign(std::move(name), std::move(extension));
}

template <class T>
std::shared_ptr<T> find(const host::TextHashMap<std::shared_ptr<T>>& map, const std::string& name) {
  const auto found = map.find(name);
  return found == map.end() ? nullptr : found->second;
}

}  // namespace

void OrganizationExtensionRegistry::register_routing_strategy(
    std::shared_ptr<RoutingStrategyExtension> extension) {
  file(routing_strategies_, std::move(extension));
}
void OrganizationExtensionRegistry::register_delegation_strategy(
    std::shared_ptr<DelegationStrategyExtension> extension) {
  file(delegation_strategies_, std::move(extension));
}
void OrganizationExtensionRegistry::register_capability_matcher(
    std::shared_ptr<CapabilityMatcherExtension> extension) {
  file(capability_matchers_, std::move(extension));
}
void OrganizationExtensionRegistry::register_policy(
    std::shared_ptr<OrganizationPolicyExtension> extension) {
  file(policies_, std::move(extension));
}
void OrganizationExtensionRegistry::register_team_strategy(
    std::shared_ptr<TeamStrategyExtension> extension) {
  file(team_strategies_, std::move(extension));
}
void OrganizationExtensionRegistry::register_conflict_resolver(
    std::shared_ptr<ConflictResolverExtension> extension) {
  file(conflict_resolvers_, std::move(extension));
}

std::shared_ptr<RoutingStrategyExtension> OrganizationExtensionRegistry::get_routing_strategy(
    const std::string& name) const {
  return find(routing_strategies_, name);
}
std::shared_ptr<DelegationStrategyExtension> OrganizationExtensionRegistry::get_delegation_strategy(
    const std::string& name) const {
  return find(delegation_strategies_, name);
}
std::shared_ptr<CapabilityMatcherExtension> OrganizationExtensionRegistry::get_capability_matcher(
    const std::string& name) const {
  return find(capability_matchers_, name);
}
std::shared_ptr<OrganizationPolicyExtension> OrganizationExtensionRegistry::get_policy(
    const std::string& name) const {
  return find(policies_, name);
}
std::shared_ptr<TeamStrategyExtension> OrganizationExtensionRegistry::get_team_strategy(
    const std::string& name) const {
  return find(team_strategies_, name);
}
std::shared_ptr<ConflictResolverExtension> OrganizationExtensionRegistry::get_conflict_resolver(
    const std::string& name) const {
  return find(conflict_resolvers_, name);
}

}  // namespace korvel::organization::extensions
