// The organization's vocabulary in one include: its enumerations, coded errors and records.
//
//   types::AgentDescriptor agent{.agent_id = "a1", .status = types::AgentStatus::ACTIVE};
//   throw types::AgentNotFoundError(agent.agent_id);
#pragma once

#include "korvel/organization/types/enums.hpp"
#include "korvel/organization/types/errors.hpp"
#include "korvel/organization/types/models.hpp"
