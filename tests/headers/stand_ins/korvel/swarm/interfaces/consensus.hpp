// What the swarm/interfaces/consensus.hpp example leaves to the reader.
#pragma once

#include "../../../swarm_names.hpp"
