// `InMemoryConversationManager`: conversation histories kept in process memory for as long as the
// object lives; the runtime's default conversation memory.
//
//   InMemoryConversationManager store;                       // unbounded
//   co_await store.add_message("c1", {{"role", "user"}, {"content", "hi"}});
//   History last = co_await store.get_history("c1");          // at most the last 50
//
//   InMemoryConversationManager capped({.max_messages = 200, .max_conversations = 1000});
//
// With caps, a conversation keeps its newest `max_messages` messages, and adding a new
// conversation beyond `max_conversations` forgets the conversation created earliest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "korvel/host/ordered_map.hpp"
#include "korvel/runtime/agent/interfaces.hpp"

namespace korvel::runtime::agent {

struct ConversationLimits {
  std::optional<std::size_t> max_messages{};
  std::optional<std::size_t> max_conversations{};
};

class InMemoryConversationManager : public ConversationManager {
 public:
  InMemoryConversationManager() = default;
  explicit InMemoryConversationManager(ConversationLimits limits) : limits_(limits) {}

 protected:
  // A positive `limit` gives the last `limit` messages; 0 the whole history; -n every message
  // after the first n. An unknown id gives an empty history and is not stored. The answer is a
  // copy: changing it leaves the store as it was.
  async::Task<History> do_get_history(std::string conversation_id, std::int64_t limit) override;
  async::Task<void> do_add_message(std::string conversation_id, MessageMap message) override;
  async::Task<void> do_reset(std::string conversation_id) override;

 private:
  ConversationLimits limits_{};
  OrderedMap<std::string, std::deque<MessageMap>> store_{};
};

}  // namespace korvel::runtime::agent
