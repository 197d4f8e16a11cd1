// What the swarm/interfaces/policy.hpp example leaves to the reader.
#pragma once

#include "../../../swarm_names.hpp"
