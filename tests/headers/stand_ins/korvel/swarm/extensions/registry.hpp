// What the swarm/extensions/registry.hpp example leaves to the reader.
#pragma once

#include "../../../swarm_names.hpp"
