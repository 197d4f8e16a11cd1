// What the swarm/collaboration/strategies/result.hpp example leaves to the reader.
#pragma once

#include "../../../../collaboration_names.hpp"
