// What the swarm/interfaces/conflict.hpp example leaves to the reader.
#pragma once

#include "../../../swarm_names.hpp"
