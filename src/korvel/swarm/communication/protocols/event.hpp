// `EventProtocol`: "event" messages, which no operation carries; the reason says why.
//
//   EventProtocol protocol;
//   protocol.channel().empty();   // true: every operation refuses the type
#pragma once

#include "korvel/swarm/communication/protocols/base.hpp"

namespace korvel::swarm::communication::protocols {

class EventProtocol : public MessageProtocol {
 public:
  std::string_view unsupported_reason() const noexcept override {
    return "the swarm has no event bus: an 'event' would be delivered exactly like a 'pubsub' "
           "publish, so accepting it would rename pubsub rather than add anything. Use "
           "publish(topic=...) for topic fan-out";
  }
  std::string_view name() const noexcept override { return "event"; }
};

}  // namespace korvel::swarm::communication::protocols
