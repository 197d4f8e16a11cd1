// The swarm's vocabulary in one include: its enumerations, error family and records.
//
//   types::Task task{.task_id = "t1", .required_capabilities = {"search"}};
//   throw types::DistributionError("no eligible organization for task t1");
#pragma once

#include "korvel/swarm/types/enums.hpp"
#include "korvel/swarm/types/errors.hpp"
#include "korvel/swarm/types/models.hpp"
