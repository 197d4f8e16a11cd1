// `PubSubProtocol`: the protocol of "pubsub" messages, carried by `publish` (topic fan-out).
//
//   PubSubProtocol protocol;
//   protocol.channel();   // "publish"
#pragma once

#include "korvel/swarm/communication/protocols/base.hpp"

namespace korvel::swarm::communication::protocols {

class PubSubProtocol : public MessageProtocol {
 public:
  std::string_view channel() const noexcept override { return "publish"; }
  std::string_view name() const noexcept override { return "pubsub"; }
};

}  // namespace korvel::swarm::communication::protocols
