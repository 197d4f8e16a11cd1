// The swarm's nine component contracts in one include (the strategy contracts stay in their own
// modules).
//
//   std::shared_ptr<swarm::AgentOrganizationRegistry> members =
//       std::make_shared<swarm::registry::InMemoryAgentOrganizationRegistry>();
#pragma once

#include "korvel/swarm/interfaces/collaboration.hpp"
#include "korvel/swarm/interfaces/communication.hpp"
#include "korvel/swarm/interfaces/conflict.hpp"
#include "korvel/swarm/interfaces/consensus.hpp"
#include "korvel/swarm/interfaces/distribution.hpp"
#include "korvel/swarm/interfaces/policy.hpp"
#include "korvel/swarm/interfaces/registry.hpp"
#include "korvel/swarm/interfaces/security.hpp"
#include "korvel/swarm/interfaces/session.hpp"
#include "korvel/swarm/registry/in_memory.hpp"

namespace korvel::swarm {

using interfaces::AgentOrganizationRegistry;
using interfaces::CollaborationEngine;
using interfaces::CommunicationRuntime;
using interfaces::ConflictResolver;
using interfaces::ConsensusEngine;
using interfaces::PolicyManager;
using interfaces::SecurityManager;
using interfaces::SessionManager;
using interfaces::TaskDistributor;

}  // namespace korvel::swarm
