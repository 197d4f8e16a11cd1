// The organization settings record, also reachable here for host code that reads settings.
// It is the one `types::OrganizationConfig`; nothing in the library builds or reads it.
//
//   OrganizationConfig settings{.max_delegation_depth = 3};
#pragma once

#include "korvel/organization/types/models.hpp"

namespace korvel::organization {

using types::OrganizationConfig;

}  // namespace korvel::organization
