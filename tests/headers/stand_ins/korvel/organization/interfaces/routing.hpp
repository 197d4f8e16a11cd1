// What the organization/interfaces/routing.hpp example leaves to the reader.
#pragma once

#include "../../../organization_names.hpp"

inline korvel::organization::routing::InMemoryCapabilityRouter router;
