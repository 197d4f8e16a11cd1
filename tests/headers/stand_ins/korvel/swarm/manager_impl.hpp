// What the swarm/manager_impl.hpp example leaves to the reader.
#pragma once

#include <memory>

#include "../../swarm_names.hpp"

namespace example {

extern std::shared_ptr<korvel::swarm::security::InMemorySecurityManager> security_store;

}  // namespace example
