// What the swarm/buckets.hpp example leaves to the reader.
#pragma once

#include "../../swarm_names.hpp"
