// What the swarm/interfaces/collaboration.hpp example leaves to the reader.
#pragma once

#include "../../../swarm_names.hpp"
