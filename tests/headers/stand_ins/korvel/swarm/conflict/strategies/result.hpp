// What the swarm/conflict/strategies/result.hpp example leaves to the reader.
#pragma once

#include "../../../../swarm_names.hpp"
