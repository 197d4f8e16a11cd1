// What the swarm/consensus/strategies/timeout.hpp example leaves to the reader.
#pragma once

#include "../../../../swarm_names.hpp"
