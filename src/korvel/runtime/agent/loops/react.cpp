#include "korvel/runtime/agent/loops/react.hpp"

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>

#include "korvel/async/cancellation_reason.hpp"
#include "korvel/async/cancelling.hpp"
#include "korvel/host/enum.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/json.hpp"
#include "korvel/host/text.hpp"
#include "korvel/host/timestamp.hpp"
#include "korvel/host/unicode.hpp"
#include "korvel/runtime/agent/loops/react_protocol.hpp"

namespace korvel::runtime::agent::loops {

namespace {

constexpr const char* NO_PROVIDER = "No LLM provider configured for ReActLoop";

// The argument map of an action input: a JSON object as it is, anything else under "input".
Value decode_arguments(const std::string& arguments) {
  if (arguments.empty()) return Value::object();
  Value decoded;
  try {
    decoded = host::json_loads(arguments);
  } catch (const ValueError&) {
    return Value{{"input", arguments}};
  }
  if (decoded.is_object()) return decoded;
  return Value{{"input", std::move(decoded)}};
}

AgentResult build_result(const AgentRequest& request, std::string output, std::int64_t iterations,
                         std::vector<ToolCallRecord> records, AgentStatus status, double llm_ms,
                         double total_start) {
  AgentUsage usage{.tool_calls_count = static_cast<std::int64_t>(records.size()),
                   .llm_duration_ms = llm_ms};
  for (const auto& record : records) usage.tool_calls_duration_ms += record.latency_ms;
  usage.total_duration_ms = host::monotonic_ms() - total_start;
  return {.output = std::move(output),
          .name = request.name,
          .type = "react",
          .iterations = iterations,
          .calls = std::move(records),
          .usage = usage,
          .status = status};
}

}  // namespace

async::Task<std::string> ReActLoop::run_tool(const ToolsByName& tools, std::string name,
                                             std::string arguments,
                                             std::vector<ToolCallRecord>& records) const {
  const double start = host::monotonic_ms();
  Value parsed = decode_arguments(arguments);
  auto outcome =
      co_await run_tool_call(runtime_, tools, name, parsed,
                             {.permissions = permissions_, .enforce_membership = !catalog_});
  const double latency_ms = host::monotonic_ms() - start;
  std::string observation = outcome.output.is_string() ? outcome.output.get<std::string>()
                                                       : host::str_form(outcome.output);
  records.push_back({.name = std::move(name),
                     .arguments = arguments_text(parsed),
                     .result = std::move(outcome.output),
                     .success = outcome.success,
                     .latency_ms = latency_ms});
  co_return observation;
}

async::Task<AgentResult> ReActLoop::execute(AgentRequest request, AgentContext context) {
  if (!provider_) co_return error_result(request, "react", NO_PROVIDER);
  const double total_start = host::monotonic_ms();
  ToolsByName tools;
  for (const auto& tool : tools_) tools.insert_or_assign(tool->name(), tool);
  std::vector<core::Message> messages{
      {.role = "system", .content = react_system_prompt(tools_, instructions(request))}};
  for (auto& message : co_await load_history(conversation_, context.conversation_id)) {
    messages.push_back(std::move(message));
  }
  messages.push_back({.role = "user", .content = request.input});

  std::vector<ToolCallRecord> records;
  double llm_ms = 0.0;
  std::string response;
  const std::int64_t turns = std::max<std::int64_t>(1, context.max_iterations);
  for (std::int64_t iteration = 1; iteration <= turns; ++iteration) {
    const double llm_start = host::monotonic_ms();
    std::optional<std::string> failure;
    async::CancelMark mark;
    try {
      response = co_await provider_->conversation(messages, options(request));
    } catch (const std::exception& error) {
      failure = error.what();
    } catch (const async::CancelledError& cancel) {
      if (mark.caller_cancelled()) throw;
      failure = async::cancellation_reason(cancel);
    }
    if (failure) {
      // What the earlier steps did is still reported: their tool calls may have had effects.
      auto failed = build_result(request, *failure, iteration, std::move(records),
                                 AgentStatus::ERROR, llm_ms, total_start);
      failed.metadata = Value{{"error", std::move(*failure)}};
      co_return failed;
    }
    llm_ms += host::monotonic_ms() - llm_start;

    if (!action_precedes_final(response)) {
      if (auto answer = parse_final_answer(response)) {
        co_await record_turn(conversation_, context.conversation_id, request.input, *answer);
        co_return build_result(request, std::move(*answer), iteration, std::move(records),
                               AgentStatus::COMPLETED, llm_ms, total_start);
      }
    }
    auto action = parse_action(response);
    if (!action) {
      auto plain = host::unicode::strip(response);
      co_await record_turn(conversation_, context.conversation_id, request.input, plain);
      co_return build_result(request, std::move(plain), iteration, std::move(records),
                             AgentStatus::COMPLETED, llm_ms, total_start);
    }
    auto echoed = host::unicode::strip(truncate_before_fabrication(response));
    if (echoed.empty()) {
      echoed = "Action: " + action->name + "\nAction Input: " + action->arguments;
    }
    messages.push_back({.role = "assistant", .content = std::move(echoed)});
    auto observation =
        co_await run_tool(tools, std::move(action->name), std::move(action->arguments), records);
    messages.push_back({.role = "user", .content = "Observation: " + observation});
  }
  co_return build_result(request, host::unicode::strip(response), turns, std::move(records),
                         AgentStatus::MAX_ITERATIONS, llm_ms, total_start);
}

async::Generator<AgentChunk> ReActLoop::stream(AgentRequest request, AgentContext context) {
  auto result = co_await execute(std::move(request), std::move(context));
  co_yield AgentChunk{.delta = std::move(result.output),
                      .name = result.name,
                      .iteration = result.iterations,
                      .finish_reason = result.status == AgentStatus::COMPLETED
                                           ? std::string("stop")
                                           : std::string(host::to_string(result.status)),
                      .usage = result.usage,
                      .cost = result.cost};
}

}  // namespace korvel::runtime::agent::loops
