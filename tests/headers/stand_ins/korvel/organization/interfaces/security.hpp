// What the organization/interfaces/security.hpp example leaves to the reader.
#pragma once

#include "../../../organization_names.hpp"

namespace example {
inline korvel::organization::security::InMemoryOrganizationSecurityManager security;
}  // namespace example
