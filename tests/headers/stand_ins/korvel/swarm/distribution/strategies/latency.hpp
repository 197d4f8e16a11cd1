// What the swarm/distribution/strategies/latency.hpp example leaves to the reader.
#pragma once

#include "../../../../swarm_names.hpp"
