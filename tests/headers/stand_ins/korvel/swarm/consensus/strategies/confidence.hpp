// What the swarm/consensus/strategies/confidence.hpp example leaves to the reader.
#pragma once

#include "../../../../swarm_names.hpp"
