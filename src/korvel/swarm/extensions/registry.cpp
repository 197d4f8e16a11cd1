#include "korvel/swarm/extensions/registry.hpp"

#include "korvel/host/errors.hpp"

namespace korvel::swarm::extensions {

namespace {

template <class E>
void file(OrderedMap<std::string, std::shared_ptr<E>>& map, std::shared_ptr<E> ext) {
  if (!ext) throw host::TypeError("extension must not be null");
  std::string name = ext->name();
  map.insert_or_assign(std::move(name), std::move(ext));
}

template <class E>
std::shared_ptr<E> find(const OrderedMap<std::string, std::shared_ptr<E>>& map,
                        const std::string& name) {
  const auto* found = map.get(name);
  return found ? *found : nullptr;
}

}  // namespace

void OrganizationExtensionRegistry::register_collaboration(
    std::shared_ptr<CollaborationStrategyExtension> ext) {
  file(collaboration_, std::move(ext));
}
void OrganizationExtensionRegistry::register_distribution(
    std::shared_ptr<DistributionStrategyExtension> ext) {
  file(distribution_, std::move(ext));
}
void OrganizationExtensionRegistry::register_consensus(
    std::shared_ptr<ConsensusStrategyExtension> ext) {
  file(consensus_, std::move(ext));
}
void OrganizationExtensionRegistry::register_conflict(
    std::shared_ptr<ConflictStrategyExtension> ext) {
  file(conflict_, std::move(ext));
}
void OrganizationExtensionRegistry::register_communication(
    std::shared_ptr<CommunicationProtocolExtension> ext) {
  file(communication_, std::move(ext));
}
void OrganizationExtensionRegistry::register_policy(std::shared_ptr<PolicyExtension> ext) {
  file(policy_, std::move(ext));
}

std::shared_ptr<CollaborationStrategyExtension> OrganizationExtensionRegistry::get_collaboration(
    const std::string& name) const {
  return find(collaboration_, name);
}
std::shared_ptr<DistributionStrategyExtension> OrganizationExtensionRegistry::get_distribution(
    const std::string& name) const {
  return find(distribution_, name);
}
std::shared_ptr<ConsensusStrategyExtension> OrganizationExtensionRegistry::get_consensus(
    const std::string& name) const {
  return find(consensus_, name);
}
std::shared_ptr<ConflictStrategyExtension> OrganizationExtensionRegistry::get_conflict(
    const std::string& name) const {
  return find(conflict_, name);
}
std::shared_ptr<CommunicationProtocolExtension> OrganizationExtensionRegistry::get_communication(
    const std::string& name) const {
  return find(communication_, name);
}
std::shared_ptr<PolicyExtension> OrganizationExtensionRegistry::get_policy(
    const std::string& name) const {
  return find(policy_, name);
}

}  // namespace korvel::swarm::extensions
