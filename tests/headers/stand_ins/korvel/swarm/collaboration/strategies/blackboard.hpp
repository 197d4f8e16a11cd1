// What the swarm/collaboration/strategies/blackboard.hpp example leaves to the reader.
#pragma once

#include "../../../../collaboration_names.hpp"
