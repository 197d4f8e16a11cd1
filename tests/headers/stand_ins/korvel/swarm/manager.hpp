// What the swarm/manager.hpp example leaves to the reader.
#pragma once

#include <korvel/swarm/manager.hpp>

namespace example {

extern korvel::swarm::SwarmManager& manager;

}  // namespace example
