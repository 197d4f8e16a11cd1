// The organization's eight component contracts in one include.
//
//   std::shared_ptr<interfaces::AgentRegistry> registry;   // any implementation
//   std::shared_ptr<interfaces::TeamManager> teams;
#pragma once

#include "korvel/organization/interfaces/context.hpp"
#include "korvel/organization/interfaces/delegation.hpp"
#include "korvel/organization/interfaces/policy.hpp"
#include "korvel/organization/interfaces/registry.hpp"
#include "korvel/organization/interfaces/responsibility.hpp"
#include "korvel/organization/interfaces/routing.hpp"
#include "korvel/organization/interfaces/security.hpp"
#include "korvel/organization/interfaces/team.hpp"
