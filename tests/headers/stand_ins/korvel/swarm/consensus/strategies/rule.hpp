// What the swarm/consensus/strategies/rule.hpp example leaves to the reader.
#pragma once

#include "../../../../swarm_names.hpp"
