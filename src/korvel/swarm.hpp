// The swarm's front door: what a host needs to set up and drive cooperation between
// organizations, in one include and under `korvel::swarm`: the settings, the enumerations, errors
// and records, one in-memory implementation of each swarm component, the governed facade, the
// extension points and the observability catalogues. Each name is the very type or function of
// its defining module (`swarm::Task` is `swarm::types::Task`). Component contracts, strategies,
// message protocols, `MessageQueue`, the tenant buckets and the settings checks are taken from
// their own headers.
//
//   swarm::SwarmConfig settings{.max_sessions = 100};
//   auto registry = std::make_shared<swarm::InMemoryAgentOrganizationRegistry>();
//   swarm::InMemorySwarmManager manager({.registry = registry});
//   swarm::Task task{.task_id = "t1", .required_capabilities = {"search"}};
//   auto events = swarm::SWARM_EVENTS();
#pragma once

#include "korvel/swarm/collaboration/in_memory.hpp"   // IWYU pragma: export
#include "korvel/swarm/communication/in_memory.hpp"   // IWYU pragma: export
#include "korvel/swarm/communication/queue_impl.hpp"  // IWYU pragma: export
#include "korvel/swarm/config.hpp"                    // IWYU pragma: export
#include "korvel/swarm/conflict/in_memory.hpp"        // IWYU pragma: export
#include "korvel/swarm/consensus/in_memory.hpp"       // IWYU pragma: export
#include "korvel/swarm/distribution/in_memory.hpp"    // IWYU pragma: export
#include "korvel/swarm/errors.hpp"                    // IWYU pragma: export
#include "korvel/swarm/extensions.hpp"                // IWYU pragma: export
#include "korvel/swarm/manager.hpp"                   // IWYU pragma: export
#include "korvel/swarm/manager_impl.hpp"              // IWYU pragma: export
#include "korvel/swarm/observability.hpp"             // IWYU pragma: export
#include "korvel/swarm/policy/in_memory.hpp"          // IWYU pragma: export
#include "korvel/swarm/registry/in_memory.hpp"        // IWYU pragma: export
#include "korvel/swarm/security/in_memory.hpp"        // IWYU pragma: export
#include "korvel/swarm/session/in_memory.hpp"         // IWYU pragma: export
#include "korvel/swarm/types/enums.hpp"               // IWYU pragma: export
#include "korvel/swarm/types/models.hpp"              // IWYU pragma: export

namespace korvel::swarm {

// Enumerations.
using types::CollaborationStrategyType;
using types::ConflictStrategyType;
using types::ConsensusStrategyType;
using types::DistributionStrategyType;
using types::MessageStatus;
using types::MessageType;
using types::OrganizationStatus;
using types::SessionStatus;
using types::TaskStatus;

// Records.
using types::CollaborationRequest;
using types::CollaborationResult;
using types::CollaborationSession;
using types::Conflict;
using types::ConflictResolution;
using types::Message;
using types::MessageEnvelope;
using types::OrganizationDescriptor;
using types::PolicyRule;
using types::Proposal;
using types::SecurityContext;
using types::SwarmRequest;
using types::SwarmResult;
using types::Task;
using types::TaskAssignment;
using types::Vote;

// In-memory components.
using collaboration::InMemoryCollaborationEngine;
using communication::InMemoryCommunicationRuntime;
using communication::InMemoryMessageQueue;
using conflict::InMemoryConflictResolver;
using consensus::InMemoryConsensusEngine;
using distribution::InMemoryTaskDistributor;
using policy::InMemoryPolicyManager;
using registry::InMemoryAgentOrganizationRegistry;
using security::InMemorySecurityManager;
using session::InMemorySessionManager;

// The other names are published by the headers included above: the ten errors (errors.hpp),
// `SwarmConfig` (config.hpp), `SwarmManager` and `InMemorySwarmManager` (manager.hpp,
// manager_impl.hpp), `OrganizationExtensionRegistry` and the six extension interfaces
// (extensions.hpp), `SwarmTracing`, `SWARM_EVENTS` and `SWARM_METRICS` (observability.hpp).

}  // namespace korvel::swarm
