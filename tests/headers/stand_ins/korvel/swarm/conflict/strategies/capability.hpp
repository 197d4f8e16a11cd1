// What the swarm/conflict/strategies/capability.hpp example leaves to the reader.
#pragma once

#include "../../../../swarm_names.hpp"
