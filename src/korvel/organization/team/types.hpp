// `TeamMembership`: a record of one agent's place in a team, offered to hosts.
//
//   TeamMembership membership{.team_id = "t1", .agent_id = "a1"};   // role "member"
#pragma once

#include <string>

#include "korvel/host/record.hpp"
#include "korvel/host/value.hpp"

namespace korvel::organization::team {

struct TeamMembership {
  std::string team_id{};
  std::string agent_id{};
  std::string role = "member";
  Value metadata = Value::object();
};
BOOST_DESCRIBE_STRUCT(TeamMembership, (), (team_id, agent_id, role, metadata))
KORVEL_RECORD_EQUALITY(TeamMembership)

}  // namespace korvel::organization::team
