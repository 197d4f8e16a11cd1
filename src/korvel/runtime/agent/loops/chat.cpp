#include "korvel/runtime/agent/loops/chat.hpp"

#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include "korvel/async/cancellation_reason.hpp"
#include "korvel/async/cancelling.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/timestamp.hpp"
#include "korvel/runtime/agent/loops/common.hpp"

namespace korvel::runtime::agent::loops {

namespace {

constexpr const char* NO_PROVIDER = "No LLM provider configured for ChatLoop";

AgentChunk closing_chunk(const AgentRequest& request, std::string delta, std::int64_t iteration,
                         std::string finish_reason) {
  return {.delta = std::move(delta),
          .name = request.name,
          .iteration = iteration,
          .finish_reason = std::move(finish_reason),
          .usage = AgentUsage{},
          .cost = 0.0};
}

}  // namespace

async::Task<AgentResult> ChatLoop::execute(AgentRequest request, AgentContext context) {
  if (!provider_) co_return error_result(request, "chat", NO_PROVIDER);
  const double start = host::monotonic_ms();
  std::vector<core::Message> messages;
  if (auto text = instructions(request)) messages.push_back({.role = "system", .content = *text});
  for (auto& message : co_await load_history(conversation_, context.conversation_id)) {
    messages.push_back(std::move(message));
  }
  messages.push_back({.role = "user", .content = request.input});

  std::optional<std::string> failure;
  std::string output;
  async::CancelMark mark;
  try {
    output = co_await provider_->conversation(messages, options(request));
  } catch (const std::exception& error) {
    failure = error.what();
  } catch (const async::CancelledError& cancel) {
    if (mark.caller_cancelled()) throw;
    failure = async::cancellation_reason(cancel);
  }
  if (failure) co_return error_result(request, "chat", std::move(*failure));

  co_await record_turn(conversation_, context.conversation_id, request.input, output);
  const double elapsed_ms = host::monotonic_ms() - start;
  co_return AgentResult{.output = std::move(output),
                        .name = request.name,
                        .type = "chat",
                        .iterations = 1,
                        .usage = {.total_duration_ms = elapsed_ms, .llm_duration_ms = elapsed_ms},
                        .status = AgentStatus::COMPLETED};
}

async::Generator<AgentChunk> ChatLoop::stream(AgentRequest request, AgentContext context) {
  if (!provider_) {
    co_yield closing_chunk(request, NO_PROVIDER, 0, "error");
    co_return;
  }
  std::vector<core::Message> preamble;
  if (auto text = instructions(request)) preamble.push_back({.role = "system", .content = *text});
  for (auto& message : co_await load_history(conversation_, context.conversation_id)) {
    preamble.push_back(std::move(message));
  }
  std::string prompt;
  if (preamble.empty()) {
    prompt = request.input;
  } else {
    for (const auto& message : preamble) {
      if (&message != &preamble.front()) prompt += "\n";
      prompt += message.role + ": " + message.content;
    }
    prompt += "\nuser: " + request.input;
  }

  std::string collected;
  std::optional<std::string> failure;
  async::CancelMark mark;
  try {
    auto pieces = provider_->stream(std::move(prompt), options(request));
    while (true) {
      std::optional<std::string> piece = co_await pieces.next();
      if (!piece) break;
      collected += *piece;
      co_yield AgentChunk{.delta = std::move(*piece), .name = request.name, .iteration = 1};
      // While the chunk was out the reader ran code of its own, maybe on another task: a cancel
      // it handled there is none of this read's, so the read's step begins again here.
      mark = async::CancelMark();
    }
  } catch (const std::exception& error) {
    failure = host::class_name_of(error) + ": " + error.what();
  } catch (const async::CancelledError& cancel) {
    if (mark.caller_cancelled()) throw;
    failure = std::string(cancel.class_name()) + ": " + cancel.message();
  }
  if (failure) {
    co_yield closing_chunk(request, std::move(*failure), 1, "error");
    co_return;
  }
  co_await record_turn(conversation_, context.conversation_id, request.input, std::move(collected));
  co_yield closing_chunk(request, "", 1, "stop");
}

}  // namespace korvel::runtime::agent::loops
