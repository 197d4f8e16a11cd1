// What the swarm/conflict/strategies/confidence.hpp example leaves to the reader.
#pragma once

#include "../../../../swarm_names.hpp"
