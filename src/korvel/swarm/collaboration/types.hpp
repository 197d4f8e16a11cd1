// `ParticipantExecutor`: runs one collaboration participant; `CollaborationContext`: a record
// host code may pass around for a collaboration (nothing in the library reads it).
//
//   ParticipantExecutor run = [](std::string participant, Value input) -> async::Task<Value> {
//     co_return Value{{"status", "completed"}, {"participant", participant}};
//   };
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/host/record.hpp"
#include "korvel/host/value.hpp"

namespace korvel::swarm::collaboration {

// Takes the participant's identifier and its input map; answers the participant's output map.
using ParticipantExecutor = std::function<async::Task<Value>(std::string participant, Value input)>;

// `strategy` is plain text, "peer_to_peer" by default.
struct CollaborationContext {
  std::string request_id{};
  std::vector<std::string> participants{};
  std::string strategy = "peer_to_peer";
  Value metadata = Value::object();
};
BOOST_DESCRIBE_STRUCT(CollaborationContext, (), (request_id, participants, strategy, metadata))
KORVEL_RECORD_EQUALITY(CollaborationContext)

}  // namespace korvel::swarm::collaboration
