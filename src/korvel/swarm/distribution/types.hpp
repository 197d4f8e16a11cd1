// `DistributionContext`: a description of one distribution request (vocabulary only).
//
//   DistributionContext context{.task_id = "t1", .available_organizations = {"a", "b"}};
#pragma once

#include <string>
#include <vector>

#include "korvel/host/record.hpp"
#include "korvel/host/value.hpp"

namespace korvel::swarm::distribution {

struct DistributionContext {
  std::string task_id{};
  std::vector<std::string> available_organizations{};
  std::string strategy = "capability";
  Value metadata = Value::object();
};
BOOST_DESCRIBE_STRUCT(DistributionContext, (),
                      (task_id, available_organizations, strategy, metadata))
KORVEL_RECORD_EQUALITY(DistributionContext)

}  // namespace korvel::swarm::distribution
