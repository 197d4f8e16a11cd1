#include "korvel/organization/types/errors.hpp"

#include <fmt/format.h>

namespace korvel::organization::types {

using errors::cleaned;
using errors::single_quoted;

AgentNotFoundError::AgentNotFoundError(std::string_view agent_id)
    : OrganizationError(fmt::format("Agent {} not found", single_quoted(agent_id)),
                        "AGENT_NOT_FOUND", {{"agent_id", cleaned(agent_id)}}) {}

AgentAlreadyExistsError::AgentAlreadyExistsError(std::string_view agent_id)
    : OrganizationError(fmt::format("Agent {} already registered", single_quoted(agent_id)),
                        "AGENT_ALREADY_EXISTS", {{"agent_id", cleaned(agent_id)}}) {}

TeamNotFoundError::TeamNotFoundError(std::string_view team_id)
    : OrganizationError(fmt::format("Team {} not found", single_quoted(team_id)), "TEAM_NOT_FOUND",
                        {{"team_id", cleaned(team_id)}}) {}

ResponsibilityNotFoundError::ResponsibilityNotFoundError(std::string_view responsibility_id)
    : OrganizationError(
          fmt::format("Responsibility {} not found", single_quoted(responsibility_id)),
          "RESPONSIBILITY_NOT_FOUND", {{"responsibility_id", cleaned(responsibility_id)}}) {}

ConflictNotFoundError::ConflictNotFoundError(std::string_view conflict_id)
    : OrganizationError(fmt::format("Conflict {} not found", single_quoted(conflict_id)),
                        "CONFLICT_NOT_FOUND", {{"conflict_id", cleaned(conflict_id)}}) {}

SecurityError::SecurityError(std::string message)
    : OrganizationError(std::move(message), "SECURITY_ERROR") {}

DelegationPermissionDeniedError::DelegationPermissionDeniedError(std::string_view source,
                                                                 std::string_view target)
    : SecurityError(fmt::format("Delegation denied: {} -> {}", cleaned(source), cleaned(target))) {
  set_code("DELEGATION_PERMISSION_DENIED");
  details() = {{"source", cleaned(source)}, {"target", cleaned(target)}};
}

CapabilityPermissionDeniedError::CapabilityPermissionDeniedError(std::string_view agent_id,
                                                                 std::string_view capability)
    : SecurityError(fmt::format("Agent {} denied capability {}", single_quoted(agent_id),
                                single_quoted(capability))) {
  set_code("CAPABILITY_PERMISSION_DENIED");
  details() = {{"agent_id", cleaned(agent_id)}, {"capability", cleaned(capability)}};
}

}  // namespace korvel::organization::types
