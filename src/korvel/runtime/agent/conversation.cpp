#include "korvel/runtime/agent/conversation.hpp"

#include <algorithm>
#include <utility>

namespace korvel::runtime::agent {

async::Task<History> InMemoryConversationManager::do_get_history(std::string conversation_id,
                                                                 std::int64_t limit) {
  const auto* messages = store_.get(conversation_id);
  if (messages == nullptr) co_return History{};
  const auto size = static_cast<std::int64_t>(messages->size());
  // The slice from position -limit to the end, negative positions counting from the end.
  std::int64_t start = limit == 0 ? 0 : (limit > 0 ? size - limit : -limit);
  start = std::clamp<std::int64_t>(start, 0, size);
  co_return History(messages->begin() + start, messages->end());
}

async::Task<void> InMemoryConversationManager::do_add_message(std::string conversation_id,
                                                              MessageMap message) {
  // The cap is looked at first: without one, nothing needs the id looked up twice.
  if (limits_.max_conversations && store_.size() >= *limits_.max_conversations && !store_.empty() &&
      !store_.contains(conversation_id)) {
    store_.erase(store_.begin());
  }
  if (limits_.max_conversations && *limits_.max_conversations == 0) co_return;
  auto& messages = store_[conversation_id];
  messages.push_back(std::move(message));
  if (limits_.max_messages) {
    while (messages.size() > *limits_.max_messages) messages.pop_front();
  }
  co_return;
}

async::Task<void> InMemoryConversationManager::do_reset(std::string conversation_id) {
  store_.erase(conversation_id);
  co_return;
}

}  // namespace korvel::runtime::agent
