// `OrganizationExtensionRegistry`: one map from name to extension per extension point. The
// name is asked once, at registration; a later registration under the same name at the same
// point replaces the earlier one. Lookups compare names exactly and answer null when absent.
// Nothing in the library registers or looks up extensions: the registry is for host code.
//
//   struct Cheapest : RoutingStrategyExtension {
//     std::string name() const override { return "cheapest"; }
//   };
//   OrganizationExtensionRegistry registry;
//   registry.register_routing_strategy(std::make_shared<Cheapest>());
//   auto found = registry.get_routing_strategy("cheapest");
#pragma once

#include <memory>
#include <string>

#include "korvel/host/text_hash.hpp"
#include "korvel/organization/extensions/interfaces.hpp"

namespace korvel::organization::extensions {

class OrganizationExtensionRegistry {
 public:
  // Each register operation raises TypeError "extension must not be null" for a null
  // extension, and lets a failing `name()` through with the map unchanged.
  void register_routing_strategy(std::shared_ptr<RoutingStrategyExtension> extension);
  void register_delegation_strategy(std::shared_ptr<DelegationStrategyExtension> extension);
  void register_capability_matcher(std::shared_ptr<CapabilityMatcherExtension> extension);
  void register_policy(std::shared_ptr<OrganizationPolicyExtension> extension);
  void register_team_strategy(std::shared_ptr<TeamStrategyExtension> extension);
  void register_conflict_resolver(std::shared_ptr<ConflictResolverExtension> extension);

  std::shared_ptr<RoutingStrategyExtension> get_routing_strategy(const std::string& name) const;
  std::shared_ptr<DelegationStrategyExtension> get_delegation_strategy(
      const std::string& name) const;
  std::shared_ptr<CapabilityMatcherExtension> get_capability_matcher(const std::string& name) const;
  std::shared_ptr<OrganizationPolicyExtension> get_policy(const std::string& name) const;
  std::shared_ptr<TeamStrategyExtension> get_team_strategy(const std::string& name) const;
  std::shared_ptr<ConflictResolverExtension> get_conflict_resolver(const std::string& name) const;

 private:
  template <class T>
  using Map = host::TextHashMap<std::shared_ptr<T>>;

  Map<RoutingStrategyExtension> routing_strategies_;
  Map<DelegationStrategyExtension> delegation_strategies_;
  Map<CapabilityMatcherExtension> capability_matchers_;
  Map<OrganizationPolicyExtension> policies_;
  Map<TeamStrategyExtension> team_strategies_;
  Map<ConflictResolverExtension> conflict_resolvers_;
};

}  // namespace korvel::organization::extensions
