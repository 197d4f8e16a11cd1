#include "korvel/runtime/agent/loops/common.hpp"

#include <utility>

#include "korvel/host/errors.hpp"
#include "korvel/host/text.hpp"

namespace korvel::runtime::agent::loops {

Value options(const AgentRequest& request) {
  Value chosen = Value::object();
  if (!request.metadata.is_object()) return chosen;
  for (const auto key : GENERATION_OPTIONS) {
    const auto found = request.metadata.find(key);
    if (found != request.metadata.end()) chosen[std::string(key)] = *found;
  }
  return chosen;
}

std::optional<std::string> instructions(const AgentRequest& request) {
  if (!request.metadata.is_object()) return std::nullopt;
  const auto found = request.metadata.find("instructions");
  if (found == request.metadata.end() || !host::truthy(*found)) return std::nullopt;
  return host::str_form(*found);
}

AgentResult error_result(const AgentRequest& request, std::string agent_type, std::string message) {
  Value metadata{{"error", message}};
  return {.output = std::move(message),
          .name = request.name,
          .type = std::move(agent_type),
          .status = AgentStatus::ERROR,
          .metadata = std::move(metadata)};
}

namespace {

std::string text_entry(const Value& entry, const char* key, const char* fallback) {
  const auto found = entry.find(key);
  if (found == entry.end()) return fallback;
  if (found->is_null()) return "";
  return found->is_string() ? found->get<std::string>() : host::str_form(*found);
}

}  // namespace

async::Task<std::vector<core::Message>> load_history(std::shared_ptr<ConversationManager> manager,
                                                     std::string conversation_id) {
  std::vector<core::Message> messages;
  if (!manager) co_return messages;
  const auto history = co_await manager->get_history(std::move(conversation_id));
  messages.reserve(history.size());
  for (const auto& entry : history) {
    if (!entry.is_object())
      throw TypeError("a conversation entry is not a map: " + host::repr(entry));
    messages.push_back(
        {.role = text_entry(entry, "role", "user"), .content = text_entry(entry, "content", "")});
  }
  co_return messages;
}

async::Task<void> record_turn(std::shared_ptr<ConversationManager> manager,
                              std::string conversation_id, std::string user_input,
                              std::string assistant_output) {
  if (!manager) co_return;
  co_await manager->add_message(conversation_id,
                                Value{{"role", "user"}, {"content", std::move(user_input)}});
  co_await manager->add_message(
      std::move(conversation_id),
      Value{{"role", "assistant"}, {"content", std::move(assistant_output)}});
}

}  // namespace korvel::runtime::agent::loops
