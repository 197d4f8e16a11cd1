// What the swarm/consensus/strategies/human.hpp example leaves to the reader.
#pragma once

#include "../../../../swarm_names.hpp"
