// What the swarm/interfaces/session.hpp example leaves to the reader.
#pragma once

#include "../../../swarm_names.hpp"
