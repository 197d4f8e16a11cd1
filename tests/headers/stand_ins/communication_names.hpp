// Names the swarm communication headers' examples leave to the reader. Declarations only.
#pragma once

#include <memory>

#include <korvel/swarm/communication/protocols/base.hpp>
#include <korvel/swarm/communication/queue.hpp>

#include "swarm_names.hpp"

namespace example {

extern std::shared_ptr<korvel::swarm::types::Message> msg;
extern korvel::swarm::types::Message message;
extern korvel::swarm::communication::MessageQueue& queue;
extern const korvel::swarm::communication::protocols::MessageProtocol& protocol;

}  // namespace example
