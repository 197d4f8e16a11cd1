// `RequestResponseProtocol`: "request_response" messages, carried by `send`. Preparing one
// gives it a correlation id (its message id) when it has none, so the runtime can key the
// exchange the request opens.
//
//   RequestResponseProtocol protocol;
//   auto same = co_await protocol.prepare(msg);   // msg->correlation_id == msg->message_id
#pragma once

#include "korvel/swarm/communication/protocols/base.hpp"

namespace korvel::swarm::communication::protocols {

class RequestResponseProtocol : public MessageProtocol {
 public:
  std::string_view channel() const noexcept override { return "send"; }
  std::string_view name() const noexcept override { return "request_response"; }
  // Sets an empty correlation id to the message id, on the given object; a set one stays.
  async::Task<MessagePtr> prepare(MessagePtr message) const override;
};

}  // namespace korvel::swarm::communication::protocols
