// What the swarm/distribution/strategies/priority.hpp example leaves to the reader.
#pragma once

#include "../../../../swarm_names.hpp"
