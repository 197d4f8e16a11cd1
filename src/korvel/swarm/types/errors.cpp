#include "korvel/swarm/types/errors.hpp"

#include <fmt/format.h>

namespace korvel::swarm::types {

using errors::cleaned;

OrganizationNotFoundError::OrganizationNotFoundError(std::string_view organization_id)
    : SwarmError(fmt::format("Organization '{}' not found", cleaned(organization_id)),
                 "ORGANIZATION_NOT_FOUND", {{"organization_id", cleaned(organization_id)}}) {}

SessionNotFoundError::SessionNotFoundError(std::string_view session_id)
    : SwarmError(fmt::format("Session '{}' not found", cleaned(session_id)), "SESSION_NOT_FOUND",
                 {{"session_id", cleaned(session_id)}}) {}

SwarmCapacityError::SwarmCapacityError(std::string_view resource, std::int64_t limit)
    : SwarmError(fmt::format("swarm {} limit reached ({}); release one first or raise the limit "
                             "in the swarm config",
                             cleaned(resource), limit),
                 "SWARM_CAPACITY_EXCEEDED", {{"resource", cleaned(resource)}, {"limit", limit}}) {}

SecurityViolationError::SecurityViolationError(std::string message)
    : SwarmError(std::move(message), "SECURITY_VIOLATION") {}

}  // namespace korvel::swarm::types
