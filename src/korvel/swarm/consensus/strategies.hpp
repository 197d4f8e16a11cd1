// The seven built-in consensus strategies in one include.
//
//   consensus::strategies::RuleStrategy rule;
#pragma once

#include "korvel/swarm/consensus/strategies/confidence.hpp"
#include "korvel/swarm/consensus/strategies/human.hpp"
#include "korvel/swarm/consensus/strategies/leader.hpp"
#include "korvel/swarm/consensus/strategies/majority_vote.hpp"
#include "korvel/swarm/consensus/strategies/rule.hpp"
#include "korvel/swarm/consensus/strategies/timeout.hpp"
#include "korvel/swarm/consensus/strategies/weighted_vote.hpp"
