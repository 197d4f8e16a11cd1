#include "korvel/runtime/agent/loops/common.hpp"

#include <algorithm>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "korvel/async/cancellation_reason.hpp"
#include "korvel/async/cancelled_error.hpp"
#include "korvel/async/cancelling.hpp"
#include "korvel/async/landing.hpp"

#include "korvel/host/errors.hpp"
#include "korvel/host/internal/utf8.hpp"
#include "korvel/host/json.hpp"
#include "korvel/host/map_of.hpp"
#include "korvel/host/text.hpp"
#include "korvel/host/unicode.hpp"
#include "korvel/host/value.hpp"
#include "korvel/logging/internal/repair.hpp"
#include "korvel/logging/named_logger.hpp"
#include "korvel/tools/permissions.hpp"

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

namespace {

async::Task<void> land_turn(std::shared_ptr<ConversationManager> manager,
                            std::string conversation_id, std::string user_input,
                            std::string assistant_output) {
  co_await manager->add_message(conversation_id,
                                map_of({{"role", "user"}, {"content", std::move(user_input)}}));
  co_await manager->add_message(
      std::move(conversation_id),
      map_of({{"role", "assistant"}, {"content", std::move(assistant_output)}}));
}

}  // namespace

async::Task<void> record_turn(std::shared_ptr<ConversationManager> manager,
                              std::string conversation_id, std::string user_input,
                              std::string assistant_output) {
  if (!manager) co_return;
  // A turn the model answered is kept whole: a cancel or time-out of the run while it is being
  // recorded, or the loop's end, lets it land rather than keep the question without its answer,
  // and takes effect once it has, within the landing's bound. Runs of one conversation do not wait
  // for each other: a write that never answers holds up only the run that made it.
  async::Landing landing;
  co_await landing.run(land_turn(std::move(manager), std::move(conversation_id),
                                 std::move(user_input), std::move(assistant_output)));
}

std::string list_text(const std::vector<std::string>& names) { return host::repr(Value(names)); }

namespace {

bool is_json_text(std::string_view text) noexcept {
  return host::internal::find_invalid_utf8(text, host::internal::Surrogates::allow) ==
         std::string_view::npos;
}

// Why `value` has no JSON text (a text or name that is not UTF-8, bytes), or nothing. Walks
// without recursion.
const char* no_json_form(const Value& value) {
  std::vector<const Value*> pending{&value};
  while (!pending.empty()) {
    const Value& current = *pending.back();
    pending.pop_back();
    if (current.is_string()) {
      if (!is_json_text(current.get_ref<const std::string&>())) return "text that is not UTF-8";
    } else if (current.is_binary()) {
      return "bytes";
    } else if (current.is_object()) {
      for (const auto& [key, item] : current.items()) {
        if (!is_json_text(key)) return "a name that is not UTF-8";
        pending.push_back(&item);
      }
    } else if (current.is_array()) {
      for (const auto& item : current) pending.push_back(&item);
    }
  }
  return nullptr;
}

}  // namespace

std::optional<ToolOutcome> refuse_unusable_arguments(const Value& arguments) {
  if (!arguments.is_object()) {
    return ToolOutcome{.output = "Error: tool arguments must be a map of names to values, got " +
                                 std::string(host::type_name(arguments))};
  }
  for (const auto& [name, value] : arguments.items()) {
    const char* fault = is_json_text(name) ? no_json_form(value) : "a name that is not UTF-8";
    if (!fault) continue;
    return ToolOutcome{.output = "Error: tool argument " +
                                 host::repr(Value(host::unicode::repair_utf8(name))) + " holds " +
                                 fault + ", which no JSON text can carry"};
  }
  return std::nullopt;
}

std::string arguments_text(const Value& arguments) {
  try {
    return host::json_dumps(arguments);
  } catch (const host::Exception&) {
    if (!no_json_form(arguments)) throw;
  }
  Value shown = arguments;
  logging::internal::repair_text(shown);
  return host::json_dumps(shown);
}

namespace {

std::string error_text(const std::exception& error) {
  return std::string("Error: ") + error.what();
}

std::string error_text(const async::CancelledError& cancel) {
  return "Error: " + async::cancellation_reason(cancel);
}

async::Task<ToolOutcome> run_through_runtime(std::shared_ptr<tools::ToolRuntime> tool_runtime,
                                             const ToolsByName& tools_by_name, std::string name,
                                             Value arguments, ToolCallOptions options) {
  if (options.enforce_membership && !tools_by_name.contains(name)) {
    std::vector<std::string> offered;
    offered.reserve(tools_by_name.size());
    for (const auto& entry : tools_by_name) offered.push_back(entry.first);
    std::sort(offered.begin(), offered.end());
    static const auto log = logging::get_named_logger("korvel.runtime.agent.loops.common");
    log->warning("agent tool call refused: " + host::repr(Value(name)) +
                 " is not in this agent's toolset (offered: " + list_text(offered) + ")");
    co_return ToolOutcome{
        .output = "Error: tool '" + name +
                  "' is not in this agent's toolset (offered: " + list_text(offered) + ")"};
  }
  auto context = std::make_shared<const tools::ToolContext>(tools::ToolContext{
      .user_permissions = std::move(options.permissions), .request_id = options.call_id});
  std::optional<tools::ToolRuntimeResult> result;
  std::optional<std::string> failure;
  async::CancelMark mark;
  try {
    result = co_await tool_runtime->execute(
        core::ToolCall{
            .id = std::move(options.call_id), .name = name, .arguments = std::move(arguments)},
        std::move(context));
  } catch (const std::exception& error) {
    failure = error_text(error);
  } catch (const async::CancelledError& cancel) {
    if (mark.caller_cancelled()) throw;
    failure = error_text(cancel);
  }
  if (failure) co_return ToolOutcome{.output = std::move(*failure)};
  if (result->success) co_return ToolOutcome{.output = std::move(result->output), .success = true};
  std::string detail = "tool failed";
  if (result->error_message && !result->error_message->empty()) {
    detail = *result->error_message;
  } else if (result->error_code && !result->error_code->empty()) {
    detail = *result->error_code;
  }
  co_return ToolOutcome{.output = "Error: " + detail};
}

async::Task<ToolOutcome> run_directly(const ToolsByName& tools_by_name, std::string name,
                                      Value arguments, std::vector<std::string> permissions) {
  const auto found = tools_by_name.find(name);
  if (found == tools_by_name.end() || !found->second) {
    co_return ToolOutcome{.output = "Error: unknown tool '" + name + "'"};
  }
  const auto& tool = found->second;
  std::optional<std::string> failure;
  async::CancelMark mark;
  try {
    const auto missing = tools::missing_permissions(
        tools::normalize_permissions(tool->required_permissions()), permissions);
    if (!missing.empty()) {
      co_return ToolOutcome{.output = "Error: permission denied for '" + name +
                                      "': the agent's grant is missing " + list_text(missing)};
    }
    co_return ToolOutcome{.output = co_await tool->execute(std::move(arguments)), .success = true};
  } catch (const std::exception& error) {
    failure = error_text(error);
  } catch (const async::CancelledError& cancel) {
    // The tool's own cancellation (it cancelled work of its own and awaited it, say) is a failure
    // like any other; a cancel of this run passes on.
    if (mark.caller_cancelled()) throw;
    failure = error_text(cancel);
  }
  co_return ToolOutcome{.output = std::move(*failure)};
}

}  // namespace

async::Task<ToolOutcome> run_tool_call(std::shared_ptr<tools::ToolRuntime> tool_runtime,
                                       const ToolsByName& tools_by_name, std::string name,
                                       Value arguments, ToolCallOptions options) {
  if (auto refused = refuse_unusable_arguments(arguments)) {
    co_return std::move(*refused);
  }
  if (tool_runtime) {
    co_return co_await run_through_runtime(std::move(tool_runtime), tools_by_name, std::move(name),
                                           std::move(arguments), std::move(options));
  }
  co_return co_await run_directly(tools_by_name, std::move(name), std::move(arguments),
                                  std::move(options.permissions));
}

}  // namespace korvel::runtime::agent::loops
