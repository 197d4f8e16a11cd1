// What the swarm/interfaces/tenant.hpp example leaves to the reader.
#pragma once

#include "../../../swarm_names.hpp"
