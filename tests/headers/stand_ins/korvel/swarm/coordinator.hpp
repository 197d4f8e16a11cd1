// What the swarm/coordinator.hpp example leaves to the reader.
#pragma once

#include <korvel/swarm/collaboration/in_memory.hpp>

#include "../../collaboration_names.hpp"
