// The nine built-in distribution strategies in one include.
//
//   distribution::strategies::CostStrategy cheapest;
#pragma once

#include "korvel/swarm/distribution/strategies/availability.hpp"
#include "korvel/swarm/distribution/strategies/capability.hpp"
#include "korvel/swarm/distribution/strategies/confidence.hpp"
#include "korvel/swarm/distribution/strategies/cost.hpp"
#include "korvel/swarm/distribution/strategies/latency.hpp"
#include "korvel/swarm/distribution/strategies/load.hpp"
#include "korvel/swarm/distribution/strategies/priority.hpp"
#include "korvel/swarm/distribution/strategies/random.hpp"
#include "korvel/swarm/distribution/strategies/round_robin.hpp"
