// What the swarm/errors.hpp example leaves to the reader.
#pragma once

#include "../../swarm_names.hpp"
