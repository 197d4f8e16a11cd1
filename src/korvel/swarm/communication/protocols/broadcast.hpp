// `BroadcastProtocol`: the protocol of "broadcast" messages, carried by `broadcast`.
//
//   BroadcastProtocol protocol;
//   protocol.channel();   // "broadcast"
#pragma once

#include "korvel/swarm/communication/protocols/base.hpp"

namespace korvel::swarm::communication::protocols {

class BroadcastProtocol : public MessageProtocol {
 public:
  std::string_view channel() const noexcept override { return "broadcast"; }
  std::string_view name() const noexcept override { return "broadcast"; }
};

}  // namespace korvel::swarm::communication::protocols
