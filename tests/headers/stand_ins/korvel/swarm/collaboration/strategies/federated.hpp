// What the swarm/collaboration/strategies/federated.hpp example leaves to the reader.
#pragma once

#include "../../../../collaboration_names.hpp"
