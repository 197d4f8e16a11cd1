// The organization's eleven error classes, reachable from `korvel::organization`.
//
//   try { throw AgentNotFoundError("a1"); } catch (const OrganizationError& e) { e.code(); }
#pragma once

#include "korvel/organization/types/errors.hpp"

namespace korvel::organization {

using types::AgentAlreadyExistsError;
using types::AgentNotFoundError;
using types::CapabilityPermissionDeniedError;
using types::ConflictNotFoundError;
using types::DelegationError;
using types::DelegationPermissionDeniedError;
using types::OrganizationError;
using types::ResponsibilityNotFoundError;
using types::RoutingError;
using types::SecurityError;
using types::TeamNotFoundError;

}  // namespace korvel::organization
