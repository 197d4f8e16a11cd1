// What the swarm/distribution/strategies/pick.hpp example leaves to the reader.
#pragma once

#include "../../../../swarm_names.hpp"
