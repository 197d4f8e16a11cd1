#include "korvel/swarm/communication/protocols/request_response.hpp"

namespace korvel::swarm::communication::protocols {

async::Task<MessagePtr> RequestResponseProtocol::prepare(MessagePtr message) const {
  if (message->correlation_id.empty()) message->correlation_id = message->message_id;
  co_return message;
}

}  // namespace korvel::swarm::communication::protocols
