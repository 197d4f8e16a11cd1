// What the swarm/interfaces/distribution.hpp example leaves to the reader.
#pragma once

#include "../../../swarm_names.hpp"
