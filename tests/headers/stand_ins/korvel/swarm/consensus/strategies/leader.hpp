// What the swarm/consensus/strategies/leader.hpp example leaves to the reader.
#pragma once

#include "../../../../swarm_names.hpp"
