// What the swarm/collaboration/in_memory.hpp example leaves to the reader.
#pragma once

#include "../../../collaboration_names.hpp"
