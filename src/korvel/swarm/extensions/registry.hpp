// `OrganizationExtensionRegistry`: the swarm's store of host extensions, one map per kind (not
// the organization package's registry of that name).
//
// Registering reads the extension's name once and files it, replacing an earlier one of that
// name in that kind only; nothing is ever removed. Lookups answer null for unknown names and
// compare names exactly. Engines handed a registry ask it again at every resolution, so late
// registrations count.
//
//   auto registry = std::make_shared<OrganizationExtensionRegistry>();
//   registry->register_distribution(std::make_shared<Cheapest>());
//   registry->get_distribution("cheapest");       // that object
//   registry->get_consensus("cheapest");          // null
#pragma once

#include <memory>
#include <string>

#include "korvel/host/ordered_map.hpp"
#include "korvel/swarm/extensions/interfaces.hpp"

namespace korvel::swarm::extensions {

class OrganizationExtensionRegistry {
 public:
  // Each raises TypeError "extension must not be null" for null.
  void register_collaboration(std::shared_ptr<CollaborationStrategyExtension> ext);
  void register_distribution(std::shared_ptr<DistributionStrategyExtension> ext);
  void register_consensus(std::shared_ptr<ConsensusStrategyExtension> ext);
  void register_conflict(std::shared_ptr<ConflictStrategyExtension> ext);
  void register_communication(std::shared_ptr<CommunicationProtocolExtension> ext);
  void register_policy(std::shared_ptr<PolicyExtension> ext);

  std::shared_ptr<CollaborationStrategyExtension> get_collaboration(const std::string& name) const;
  std::shared_ptr<DistributionStrategyExtension> get_distribution(const std::string& name) const;
  std::shared_ptr<ConsensusStrategyExtension> get_consensus(const std::string& name) const;
  std::shared_ptr<ConflictStrategyExtension> get_conflict(const std::string& name) const;
  std::shared_ptr<CommunicationProtocolExtension> get_communication(const std::string& name) const;
  std::shared_ptr<PolicyExtension> get_policy(const std::string& name) const;

 private:
  template <class E>
  using Map = OrderedMap<std::string, std::shared_ptr<E>>;

  Map<CollaborationStrategyExtension> collaboration_;
  Map<DistributionStrategyExtension> distribution_;
  Map<ConsensusStrategyExtension> consensus_;
  Map<ConflictStrategyExtension> conflict_;
  Map<CommunicationProtocolExtension> communication_;
  Map<PolicyExtension> policy_;
};

}  // namespace korvel::swarm::extensions
