// What the swarm/consensus/in_memory.hpp example leaves to the reader.
#pragma once

#include "../../../swarm_names.hpp"
