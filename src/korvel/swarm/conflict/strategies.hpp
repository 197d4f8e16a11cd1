// The seven built-in conflict strategies in one include.
//
//   conflict::strategies::PriorityStrategy by_priority;
#pragma once

#include "korvel/swarm/conflict/strategies/capability.hpp"
#include "korvel/swarm/conflict/strategies/confidence.hpp"
#include "korvel/swarm/conflict/strategies/human.hpp"
#include "korvel/swarm/conflict/strategies/mediation.hpp"
#include "korvel/swarm/conflict/strategies/policy.hpp"
#include "korvel/swarm/conflict/strategies/priority.hpp"
#include "korvel/swarm/conflict/strategies/voting.hpp"
