// `ParticipantExecutor`: runs one collaboration participant.
//
//   ParticipantExecutor run = [](std::string participant, Value input) -> async::Task<Value> {
//     co_return Value{{"status", "completed"}, {"participant", participant}};
//   };
#pragma once

#include <functional>
#include <string>

#include "korvel/async/task.hpp"
#include "korvel/host/value.hpp"

namespace korvel::swarm::collaboration {

// Takes the participant's identifier and its input map; answers the participant's output map.
using ParticipantExecutor = std::function<async::Task<Value>(std::string participant, Value input)>;

}  // namespace korvel::swarm::collaboration
