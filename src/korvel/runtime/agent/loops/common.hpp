// What the chat, ReAct and tool-calling loops share: reading per-request instructions and
// generation options from `AgentRequest.metadata`, the one shape of an error result, and loading
// and recording conversation history through a `ConversationManager`.
//
//   auto history = co_await load_history(store, context.conversation_id);
//   std::string reply = co_await provider->conversation(messages, options(request));
//   co_await record_turn(store, context.conversation_id, request.input, reply);
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/core/types.hpp"
#include "korvel/host/value.hpp"
#include "korvel/runtime/agent/contracts.hpp"
#include "korvel/runtime/agent/interfaces.hpp"

namespace korvel::runtime::agent::loops {

// The wildcard grant, holding every tool permission. Agents get it only when the host asks for it
// explicitly: their default grant is empty.
inline const std::vector<std::string> DEFAULT_TOOL_PERMISSIONS = {"*"};

// The metadata keys passed on to the model as generation options of the same name.
inline constexpr std::array<std::string_view, 6> GENERATION_OPTIONS = {
    "model", "temperature", "max_tokens", "top_p", "top_k", "stop_sequences"};

// A new map of the generation options present in the request's metadata (null values included).
Value options(const AgentRequest& request);

// The "instructions" entry as text (non-text values in their text form), or nullopt when absent
// or empty.
std::optional<std::string> instructions(const AgentRequest& request);

// The result of a failed run: `message` as output and under "error", status ERROR, 0 iterations.
AgentResult error_result(const AgentRequest& request, std::string agent_type, std::string message);

// The conversation's history (the store's default limit) as messages; empty without a store.
// An entry without "role" reads as a user message, one without "content" as empty.
async::Task<std::vector<core::Message>> load_history(std::shared_ptr<ConversationManager> manager,
                                                     std::string conversation_id);

// Stores the user's input and then the assistant's answer; does nothing without a store.
async::Task<void> record_turn(std::shared_ptr<ConversationManager> manager,
                              std::string conversation_id, std::string user_input,
                              std::string assistant_output);

}  // namespace korvel::runtime::agent::loops
