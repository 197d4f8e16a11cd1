// The organization's seven closed enumerations, each member valued by its lower-cased name.
//
// They are apart by namespace from the agent runtime's `AgentStatus` and from the delegation
// strategy contract of the same name (`interfaces::DelegationStrategy`).
//
//   to_string(DelegationStatus::IN_PROGRESS);        // "in_progress"
//   parse<RoutingStrategy>("cost");                  // RoutingStrategy::COST
//   members<OrganizationStatus>().size();            // 4
#pragma once

#include <boost/describe/enum.hpp>

#include "korvel/host/enum.hpp"

namespace korvel::organization::types {

// The state of an agent of the organization.
enum class AgentStatus { ACTIVE, INACTIVE, HEALTHY, UNHEALTHY, DEGRADED, UNKNOWN };
BOOST_DESCRIBE_ENUM(AgentStatus, ACTIVE, INACTIVE, HEALTHY, UNHEALTHY, DEGRADED, UNKNOWN)

// The names of the routing score strategies.
enum class RoutingStrategy { CAPABILITY_MATCH, PRIORITY, HEALTH, COST, LATENCY, COMPOSITE };
BOOST_DESCRIBE_ENUM(RoutingStrategy, CAPABILITY_MATCH, PRIORITY, HEALTH, COST, LATENCY, COMPOSITE)

// The names of the five delegation strategies.
enum class DelegationStrategy { SINGLE, SEQUENTIAL, PARALLEL, CONDITIONAL, RETRY };
BOOST_DESCRIBE_ENUM(DelegationStrategy, SINGLE, SEQUENTIAL, PARALLEL, CONDITIONAL, RETRY)

// Where one delegation stands.
enum class DelegationStatus { PENDING, IN_PROGRESS, COMPLETED, FAILED, ESCALATED, CANCELLED };
BOOST_DESCRIBE_ENUM(DelegationStatus, PENDING, IN_PROGRESS, COMPLETED, FAILED, ESCALATED, CANCELLED)

// Kinds of responsibility; only OWNERSHIP makes an owner.
enum class ResponsibilityType { OWNERSHIP, CONTRIBUTION, REVIEW, APPROVAL, SUPPORT };
BOOST_DESCRIBE_ENUM(ResponsibilityType, OWNERSHIP, CONTRIBUTION, REVIEW, APPROVAL, SUPPORT)

// Ways of settling a responsibility conflict.
enum class ConflictResolution { PRIORITY, CAPABILITY, HUMAN, POLICY, VOTING, MEDIATION };
BOOST_DESCRIBE_ENUM(ConflictResolution, PRIORITY, CAPABILITY, HUMAN, POLICY, VOTING, MEDIATION)

// The states of an organization.
enum class OrganizationStatus { ACTIVE, INACTIVE, DEGRADED, ERROR };
BOOST_DESCRIBE_ENUM(OrganizationStatus, ACTIVE, INACTIVE, DEGRADED, ERROR)

using host::operators::operator<<;

}  // namespace korvel::organization::types
