// What the swarm/conflict/strategies/policy.hpp example leaves to the reader.
#pragma once

#include "../../../../swarm_names.hpp"
