#include "korvel/swarm/communication/protocols.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "korvel/host/enum.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/text.hpp"

namespace korvel::swarm::communication::protocols {

const MessageProtocol& ProtocolTable::at(types::MessageType type) const {
  for (const auto& [key, protocol] : entries_) {
    if (key == type) return *protocol;
  }
  throw KeyError(host::repr_string(host::to_string(type)));
}

std::vector<ProtocolTable::Entry> builtin_protocols() {
  using types::MessageType;
  return {
      {MessageType::DIRECT, std::make_shared<DirectProtocol>()},
      {MessageType::BROADCAST, std::make_shared<BroadcastProtocol>()},
      {MessageType::MULTICAST, std::make_shared<MulticastProtocol>()},
      {MessageType::PUBSUB, std::make_shared<PubSubProtocol>()},
      {MessageType::EVENT, std::make_shared<EventProtocol>()},
      {MessageType::REQUEST_RESPONSE, std::make_shared<RequestResponseProtocol>()},
      {MessageType::STREAMING, std::make_shared<StreamingProtocol>()},
  };
}

void check_complete(const ProtocolTable& table) {
  std::vector<std::string> missing;
  for (types::MessageType member : host::members<types::MessageType>()) {
    bool held = std::any_of(table.entries().begin(), table.entries().end(),
                            [&](const ProtocolTable::Entry& e) { return e.first == member; });
    if (!held) missing.push_back(host::to_string(member));
  }
  if (missing.empty()) return;
  std::sort(missing.begin(), missing.end());
  std::string listed = "[";
  for (std::size_t i = 0; i < missing.size(); ++i) {
    if (i > 0) listed += ", ";
    listed += host::repr_string(missing[i]);
  }
  throw std::runtime_error("MessageType members with no protocol: " + listed + "]");
}

const ProtocolTable& PROTOCOLS() {
  static const ProtocolTable table = [] {
    ProtocolTable built(builtin_protocols());
    check_complete(built);
    return built;
  }();
  return table;
}

}  // namespace korvel::swarm::communication::protocols
