// `MessageProtocol`: how one swarm message type travels — the runtime operation that may carry
// it (`channel`), why the type is refused when none does (`unsupported_reason`), and the hook
// `prepare` the runtime awaits on every message of the type before it delivers it.
//
//   std::string_view carrier = protocol.channel();      // "send" for direct messages
//   MessagePtr same = co_await protocol.prepare(msg);   // by default the very message, unchanged
#pragma once

#include <memory>
#include <string_view>

#include "korvel/async/task.hpp"
#include "korvel/swarm/types/models.hpp"

namespace korvel::swarm::communication::protocols {

using MessagePtr = std::shared_ptr<types::Message>;

class MessageProtocol {
 public:
  virtual ~MessageProtocol() = default;

  // The runtime operation ("send", "broadcast", "multicast", "publish") that may carry the type;
  // empty when no operation does.
  virtual std::string_view channel() const noexcept { return {}; }
  // Why the type is refused; empty for a supported type.
  virtual std::string_view unsupported_reason() const noexcept { return {}; }
  // The text value of the message type the protocol serves.
  virtual std::string_view name() const noexcept = 0;

  // Gives back the message to deliver; by default the very object given, unchanged. Never
  // waits.
  virtual async::Task<MessagePtr> prepare(MessagePtr message) const;
  // The result of this protocol's own `prepare` on `message`; delivers nothing.
  async::Task<MessagePtr> send(MessagePtr message) const;
};

}  // namespace korvel::swarm::communication::protocols
