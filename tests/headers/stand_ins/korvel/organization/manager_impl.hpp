// What the organization/manager_impl.hpp example leaves to the reader.
#pragma once

#include "../../organization_names.hpp"

namespace example {
namespace interfaces = korvel::organization::interfaces;
inline std::shared_ptr<interfaces::AgentRegistry> registry;
inline std::shared_ptr<interfaces::CapabilityRouter> router;
inline std::shared_ptr<interfaces::DelegationEngine> engine;
inline std::shared_ptr<interfaces::OrganizationContextManager> contexts;
inline std::shared_ptr<interfaces::OrganizationPolicyManager> policies;
inline std::shared_ptr<interfaces::ResponsibilityManager> responsibilities;
inline std::shared_ptr<interfaces::TeamManager> teams;
}  // namespace example
