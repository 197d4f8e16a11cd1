// `StreamingProtocol`: "streaming" messages, which no operation carries; the reason says why.
//
//   StreamingProtocol protocol;
//   protocol.unsupported_reason();   // "the communication runtime has no streaming transport ..."
#pragma once

#include "korvel/swarm/communication/protocols/base.hpp"

namespace korvel::swarm::communication::protocols {

class StreamingProtocol : public MessageProtocol {
 public:
  std::string_view unsupported_reason() const noexcept override {
    return "the communication runtime has no streaming transport \u2014 every path returns a "
           "completed Message, so a 'streaming' send would deliver a single message and call it "
           "a stream";
  }
  std::string_view name() const noexcept override { return "streaming"; }
};

}  // namespace korvel::swarm::communication::protocols
