// The six rule kinds in one include.
//
//   rules::TeamRule().name();   // "team"
#pragma once

#include "korvel/organization/policy/rules/capability.hpp"
#include "korvel/organization/policy/rules/delegation.hpp"
#include "korvel/organization/policy/rules/priority.hpp"
#include "korvel/organization/policy/rules/routing.hpp"
#include "korvel/organization/policy/rules/security.hpp"
#include "korvel/organization/policy/rules/team.hpp"
