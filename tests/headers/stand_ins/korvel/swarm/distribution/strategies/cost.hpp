// What the swarm/distribution/strategies/cost.hpp example leaves to the reader.
#pragma once

#include "../../../../swarm_names.hpp"
