// `DirectProtocol`: the protocol of "direct" messages, carried by `send`.
//
//   DirectProtocol protocol;
//   protocol.channel();   // "send"
#pragma once

#include "korvel/swarm/communication/protocols/base.hpp"

namespace korvel::swarm::communication::protocols {

class DirectProtocol : public MessageProtocol {
 public:
  std::string_view channel() const noexcept override { return "send"; }
  std::string_view name() const noexcept override { return "direct"; }
};

}  // namespace korvel::swarm::communication::protocols
