// `MulticastProtocol`: the protocol of "multicast" messages, carried by `multicast`.
//
//   MulticastProtocol protocol;
//   protocol.channel();   // "multicast"
#pragma once

#include "korvel/swarm/communication/protocols/base.hpp"

namespace korvel::swarm::communication::protocols {

class MulticastProtocol : public MessageProtocol {
 public:
  std::string_view channel() const noexcept override { return "multicast"; }
  std::string_view name() const noexcept override { return "multicast"; }
};

}  // namespace korvel::swarm::communication::protocols
