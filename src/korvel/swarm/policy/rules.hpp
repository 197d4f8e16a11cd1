// The five policy rule kinds in one include.
//
//   rules::IsolationRule().name();   // "isolation"
#pragma once

#include "korvel/swarm/policy/rules/collaboration.hpp"
#include "korvel/swarm/policy/rules/communication.hpp"
#include "korvel/swarm/policy/rules/delegation.hpp"
#include "korvel/swarm/policy/rules/isolation.hpp"
#include "korvel/swarm/policy/rules/security.hpp"
