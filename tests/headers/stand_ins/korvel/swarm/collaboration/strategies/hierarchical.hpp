// What the swarm/collaboration/strategies/hierarchical.hpp example leaves to the reader.
#pragma once

#include "../../../../collaboration_names.hpp"
