// What the swarm/collaboration/strategies/marketplace.hpp example leaves to the reader.
#pragma once

#include "../../../../collaboration_names.hpp"
