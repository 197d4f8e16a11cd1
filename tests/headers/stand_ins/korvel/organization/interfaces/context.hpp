// What the organization/interfaces/context.hpp example leaves to the reader.
#pragma once

#include "../../../organization_names.hpp"

inline korvel::organization::context::InMemoryOrganizationContextManager contexts;
