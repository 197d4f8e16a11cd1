// What the swarm/collaboration/strategies/hub_and_spoke.hpp example leaves to the reader.
#pragma once

#include "../../../../collaboration_names.hpp"
