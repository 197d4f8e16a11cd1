// What the swarm/collaboration/strategies/swarm.hpp example leaves to the reader.
#pragma once

#include "../../../../collaboration_names.hpp"
