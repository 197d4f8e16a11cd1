// What the swarm/consensus/strategies/weighted_vote.hpp example leaves to the reader.
#pragma once

#include "../../../../swarm_names.hpp"
