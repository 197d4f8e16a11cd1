// The ten swarm error classes under `korvel::swarm`.
//
//   try { co_await distributor.distribute(task, candidates); }
//   catch (const swarm::DistributionError& e) { report(e.what()); }
#pragma once

#include "korvel/swarm/types/errors.hpp"

namespace korvel::swarm {

using types::CollaborationError;
using types::CommunicationError;
using types::ConflictResolutionError;
using types::ConsensusError;
using types::DistributionError;
using types::OrganizationNotFoundError;
using types::SecurityViolationError;
using types::SessionNotFoundError;
using types::SwarmCapacityError;
using types::SwarmError;

}  // namespace korvel::swarm
