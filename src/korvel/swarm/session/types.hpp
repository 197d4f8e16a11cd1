// `SessionContext`: a session's context record (vocabulary only; not the AI context's record).
//
//   SessionContext context{.session_id = "r1", .participants = {"a", "b"}};
#pragma once

#include <string>
#include <vector>

#include "korvel/host/record.hpp"
#include "korvel/host/value.hpp"

namespace korvel::swarm::session {

struct SessionContext {
  std::string session_id{};
  std::vector<std::string> participants{};
  Value metadata = Value::object();
};
BOOST_DESCRIBE_STRUCT(SessionContext, (), (session_id, participants, metadata))
KORVEL_RECORD_EQUALITY(SessionContext)

}  // namespace korvel::swarm::session
