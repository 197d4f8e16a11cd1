// What the swarm/distribution/strategies/availability.hpp example leaves to the reader.
#pragma once

#include "../../../../swarm_names.hpp"
