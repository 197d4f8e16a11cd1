// What the chat, ReAct and tool-calling loops share: reading per-request instructions and
// generation options from `AgentRequest.metadata`, the one shape of an error result, loading
// and recording conversation history through a `ConversationManager`, and running one tool call
// (`run_tool_call`) through the tool runtime or directly on the tool.
//
//   auto history = co_await load_history(store, context.conversation_id);
//   std::string reply = co_await provider->conversation(messages, options(request));
//   co_await record_turn(store, context.conversation_id, request.input, reply);
//   ToolOutcome got = co_await run_tool_call(runtime, tools_by_name, "calc", {{"x", 2}},
//                                            {.permissions = grant});
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/core/types.hpp"
#include "korvel/host/text_hash.hpp"
#include "korvel/host/value.hpp"
#include "korvel/runtime/agent/contracts.hpp"
#include "korvel/runtime/agent/interfaces.hpp"
#include "korvel/tools/base.hpp"
#include "korvel/tools/runtime.hpp"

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

// Stores the user's input and then the assistant's answer; does nothing without a store. The two
// writes are one landing (async/landing.hpp): a caller cancelled meanwhile (the loop's end
// included) gets CancelledError once the turn has landed, or once the landing's bound
// (LANDING_BOUND_MS from the cancel) has cut it. Turns of one conversation are not serialised
// against each other. Raises what the store raises.
async::Task<void> record_turn(std::shared_ptr<ConversationManager> manager,
                              std::string conversation_id, std::string user_input,
                              std::string assistant_output);

// The tools offered to an agent, by name.
using ToolsByName = host::TextHashMap<std::shared_ptr<tools::Tool>>;

// What one tool call gave the agent. On success `output` is the tool's value unchanged (any kind);
// on failure it is a text beginning "Error: ", which the loop hands to the model as the answer.
struct ToolOutcome {
  Value output{};
  bool success = false;
};

struct ToolCallOptions {
  // The agent's grant. Empty grants nothing: a host hands the wildcard grant over explicitly.
  std::vector<std::string> permissions{};
  // The id of the call the tool runtime sees (and the context's `request_id`).
  std::string call_id = "agent";
  // With a tool runtime: refuse names that `tools_by_name` does not offer.
  bool enforce_membership = true;
};

// Runs the tool `name` with `arguments` and reports its outcome; a failure of the tool or of the
// runtime is an outcome, never raised, a CancelledError of their own included (a cancel of the
// calling task passes through). With a `tool_runtime` the call goes through it (its own
// permission check reads `options.permissions`), after the membership check; without one the
// tool of `tools_by_name` runs directly once its declared `required_permissions` are covered by
// the grant. Arguments that are no map (a model may write
// a list, a text, a number or null), or that hold what has no JSON form (text that is not UTF-8,
// bytes), are a failed outcome on either path and the tool never runs.
// `tools_by_name` must outlive the call (the caller awaits it at once).
async::Task<ToolOutcome> run_tool_call(std::shared_ptr<tools::ToolRuntime> tool_runtime,
                                       const ToolsByName& tools_by_name, std::string name,
                                       Value arguments, ToolCallOptions options = {});

// The failed outcome for `arguments` that a tool cannot be given: no map of argument names to
// values, or a map holding a text or a name that is not UTF-8 or bytes (no JSON text could show
// the call). None when they are usable.
std::optional<ToolOutcome> refuse_unusable_arguments(const Value& arguments);

// The JSON text a call's record shows of its arguments. Arguments refused for having no JSON form
// are shown with each such part repaired (ill-formed UTF-8 as U+FFFD, bytes as their text).
std::string arguments_text(const Value& arguments);

// How a list of names is written into a message: ['a', 'b'].
std::string list_text(const std::vector<std::string>& names);

}  // namespace korvel::runtime::agent::loops
