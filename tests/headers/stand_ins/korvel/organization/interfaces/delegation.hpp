// What the organization/interfaces/delegation.hpp example leaves to the reader.
#pragma once

#include "../../../organization_names.hpp"

inline korvel::organization::delegation::InMemoryDelegationEngine engine;
