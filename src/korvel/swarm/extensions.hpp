// The swarm's extension points in one include: the registry and the six extension kinds.
//
//   swarm::OrganizationExtensionRegistry registry;
//   registry.register_consensus(my_strategy);
#pragma once

#include "korvel/swarm/extensions/interfaces.hpp"
#include "korvel/swarm/extensions/registry.hpp"

namespace korvel::swarm {

using extensions::CollaborationStrategyExtension;
using extensions::CommunicationProtocolExtension;
using extensions::ConflictStrategyExtension;
using extensions::ConsensusStrategyExtension;
using extensions::DistributionStrategyExtension;
using extensions::OrganizationExtensionRegistry;
using extensions::PolicyExtension;

}  // namespace korvel::swarm
