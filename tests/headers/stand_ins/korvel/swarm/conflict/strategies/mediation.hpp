// What the swarm/conflict/strategies/mediation.hpp example leaves to the reader.
#pragma once

#include "../../../../swarm_names.hpp"
