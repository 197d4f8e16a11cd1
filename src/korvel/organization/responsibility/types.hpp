// `ResponsibilityAssignment`: a record of capabilities handed to an agent, offered to hosts.
//
//   ResponsibilityAssignment assignment{.responsibility_id = "r1", .agent_id = "a1"};
#pragma once

#include <string>
#include <vector>

#include "korvel/host/record.hpp"
#include "korvel/host/value.hpp"

namespace korvel::organization::responsibility {

struct ResponsibilityAssignment {
  std::string responsibility_id{};
  std::string agent_id{};
  std::vector<std::string> capabilities{};
  Value metadata = Value::object();
};
BOOST_DESCRIBE_STRUCT(ResponsibilityAssignment, (),
                      (responsibility_id, agent_id, capabilities, metadata))
KORVEL_RECORD_EQUALITY(ResponsibilityAssignment)

}  // namespace korvel::organization::responsibility
