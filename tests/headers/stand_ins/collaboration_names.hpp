// Names the swarm collaboration headers' examples leave to the reader. Declarations only.
#pragma once

#include <korvel/swarm/collaboration/types.hpp>
#include <korvel/swarm/types/models.hpp>

#include "swarm_names.hpp"

namespace example {

extern korvel::swarm::types::CollaborationRequest request;
extern korvel::swarm::collaboration::ParticipantExecutor executor;
extern korvel::Value answers;

}  // namespace example
