// What the swarm/distribution/strategies/random.hpp example leaves to the reader.
#pragma once

#include "../../../../swarm_names.hpp"
