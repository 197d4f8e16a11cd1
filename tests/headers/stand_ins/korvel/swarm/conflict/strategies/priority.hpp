// What the swarm/conflict/strategies/priority.hpp example leaves to the reader.
#pragma once

#include "../../../../swarm_names.hpp"
