// What the swarm/interfaces/registry.hpp example leaves to the reader.
#pragma once

#include "../../../swarm_names.hpp"
