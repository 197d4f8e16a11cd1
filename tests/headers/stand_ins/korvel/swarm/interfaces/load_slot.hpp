// What the swarm/interfaces/load_slot.hpp example leaves to the reader.
#pragma once

#include "../../../swarm_names.hpp"
