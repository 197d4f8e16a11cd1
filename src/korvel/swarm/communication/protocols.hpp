// The fixed table of message protocols: one shared protocol object per `MessageType`, built once
// and checked for completeness before anything reads it.
//
//   const auto& table = protocols::PROTOCOLS();
//   table.at(types::MessageType::PUBSUB).channel();   // "publish"
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "korvel/swarm/communication/protocols/base.hpp"
#include "korvel/swarm/communication/protocols/broadcast.hpp"
#include "korvel/swarm/communication/protocols/direct.hpp"
#include "korvel/swarm/communication/protocols/event.hpp"
#include "korvel/swarm/communication/protocols/multicast.hpp"
#include "korvel/swarm/communication/protocols/pubsub.hpp"
#include "korvel/swarm/communication/protocols/request_response.hpp"
#include "korvel/swarm/communication/protocols/streaming.hpp"
#include "korvel/swarm/types/enums.hpp"

namespace korvel::swarm::communication::protocols {

// Message type to its protocol, in insertion order.
class ProtocolTable {
 public:
  using Entry = std::pair<types::MessageType, std::shared_ptr<const MessageProtocol>>;

  explicit ProtocolTable(std::vector<Entry> entries) : entries_(std::move(entries)) {}

  // The protocol of `type`; KeyError naming the type when the table has none.
  const MessageProtocol& at(types::MessageType type) const;
  const std::vector<Entry>& entries() const noexcept { return entries_; }
  std::size_t size() const noexcept { return entries_.size(); }

 private:
  std::vector<Entry> entries_;
};

// The seven built-in protocols in table order (direct, broadcast, multicast, pubsub, event,
// request_response, streaming).
std::vector<ProtocolTable::Entry> builtin_protocols();

// Raises std::runtime_error "MessageType members with no protocol: ['event', ...]" (missing
// values sorted) unless every member has an entry.
void check_complete(const ProtocolTable& table);

// The process-wide table, built and checked on first use.
const ProtocolTable& PROTOCOLS();

}  // namespace korvel::swarm::communication::protocols
