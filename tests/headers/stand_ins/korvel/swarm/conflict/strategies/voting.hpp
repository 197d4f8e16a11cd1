// What the swarm/conflict/strategies/voting.hpp example leaves to the reader.
#pragma once

#include "../../../../swarm_names.hpp"
