#include "korvel/swarm/communication/protocols/base.hpp"

namespace korvel::swarm::communication::protocols {

async::Task<MessagePtr> MessageProtocol::prepare(MessagePtr message) const { co_return message; }

async::Task<MessagePtr> MessageProtocol::send(MessagePtr message) const {
  co_return co_await prepare(std::move(message));
}

}  // namespace korvel::swarm::communication::protocols
