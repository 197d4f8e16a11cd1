// What the swarm/distribution/strategies/load.hpp example leaves to the reader.
#pragma once

#include "../../../../swarm_names.hpp"
