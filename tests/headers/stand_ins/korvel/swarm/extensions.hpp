// What the swarm/extensions.hpp example leaves to the reader.
#pragma once

#include "../../swarm_names.hpp"
