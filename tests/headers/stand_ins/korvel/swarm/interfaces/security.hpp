// What the swarm/interfaces/security.hpp example leaves to the reader.
#pragma once

#include "../../../swarm_names.hpp"
