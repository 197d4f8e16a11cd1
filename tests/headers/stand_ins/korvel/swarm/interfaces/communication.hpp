// What the swarm/interfaces/communication.hpp example leaves to the reader.
#pragma once

#include "../../../swarm_names.hpp"
