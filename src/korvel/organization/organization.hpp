// The multi-agent organization in one include: its vocabulary, in-memory components, facade,
// extension points and observability catalogues, all reachable from `korvel::organization`.
//
//   auto registry = std::make_shared<InMemoryAgentRegistry>();
//   auto engine = std::make_shared<InMemoryDelegationEngine>(
//       delegation::DelegationEngineOptions{.registry = registry});
//   InMemoryOrganizationManager manager(
//       {.agent_registry = registry,
//        .capability_router = std::make_shared<InMemoryCapabilityRouter>(),
//        .delegation_engine = engine,
//        .context_manager = std::make_shared<InMemoryOrganizationContextManager>(),
//        .policy_manager = std::make_shared<InMemoryOrganizationPolicyManager>(),
//        .responsibility_manager = std::make_shared<InMemoryResponsibilityManager>(),
//        .team_manager = std::make_shared<InMemoryTeamManager>()});
//   OrganizationResult listed = co_await manager.query({});
#pragma once

#include "korvel/organization/context/in_memory.hpp"
#include "korvel/organization/delegation/in_memory.hpp"
#include "korvel/organization/errors.hpp"
#include "korvel/organization/extensions.hpp"
#include "korvel/organization/manager.hpp"
#include "korvel/organization/manager_impl.hpp"
#include "korvel/organization/observability/events.hpp"
#include "korvel/organization/observability/metrics.hpp"
#include "korvel/organization/observability/tracing.hpp"
#include "korvel/organization/policy/in_memory.hpp"
#include "korvel/organization/registry/in_memory.hpp"
#include "korvel/organization/responsibility/in_memory.hpp"
#include "korvel/organization/routing/in_memory.hpp"
#include "korvel/organization/security/in_memory.hpp"
#include "korvel/organization/team/in_memory.hpp"
#include "korvel/organization/types.hpp"

namespace korvel::organization {

using types::AgentStatus;
using types::ConflictResolution;
using types::DelegationStatus;
using types::DelegationStrategy;
using types::OrganizationStatus;
using types::ResponsibilityType;
using types::RoutingStrategy;

using types::AgentDescriptor;
using types::AgentLocalContext;
using types::AgentTeam;
using types::DelegationRequest;
using types::DelegationResult;
using types::OrganizationConfig;
using types::OrganizationPolicies;
using types::OrganizationRequest;
using types::OrganizationResult;
using types::PolicyRule;
using types::Responsibility;
using types::ResponsibilityConflict;
using types::RoutingRequest;
using types::RoutingResult;
using types::SharedOrganizationContext;

using context::InMemoryOrganizationContextManager;
using delegation::InMemoryDelegationEngine;
using extensions::CapabilityMatcherExtension;
using extensions::ConflictResolverExtension;
using extensions::DelegationStrategyExtension;
using extensions::OrganizationExtensionRegistry;
using extensions::OrganizationPolicyExtension;
using extensions::RoutingStrategyExtension;
using extensions::TeamStrategyExtension;
using policy::InMemoryOrganizationPolicyManager;
using registry::InMemoryAgentRegistry;
using responsibility::InMemoryResponsibilityManager;
using routing::InMemoryCapabilityRouter;
using security::InMemoryOrganizationSecurityManager;
using team::InMemoryTeamManager;

using observability::ORGANIZATION_EVENTS;
using observability::ORGANIZATION_METRICS;
using observability::OrganizationTracing;

}  // namespace korvel::organization
