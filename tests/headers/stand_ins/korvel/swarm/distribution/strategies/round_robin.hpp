// What the swarm/distribution/strategies/round_robin.hpp example leaves to the reader.
#pragma once

#include "../../../../swarm_names.hpp"
