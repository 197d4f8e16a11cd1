// `CommunicationContext`: who talks to whom and how, for host code that passes such a record
// around; nothing in the library reads it. `message_type` is plain text, "direct" by default.
//
//   CommunicationContext context{.sender_id = "a", .receiver_id = "b"};
#pragma once

#include <string>

#include "korvel/host/record.hpp"
#include "korvel/host/value.hpp"

namespace korvel::swarm::communication {

struct CommunicationContext {
  std::string sender_id{};
  std::string receiver_id{};
  std::string message_type = "direct";
  Value metadata = Value::object();
};
BOOST_DESCRIBE_STRUCT(CommunicationContext, (), (sender_id, receiver_id, message_type, metadata))
KORVEL_RECORD_EQUALITY(CommunicationContext)

}  // namespace korvel::swarm::communication
