#include "korvel/runtime/agent/runtime.hpp"

#include <algorithm>
#include <any>
#include <utility>

#include "korvel/async/wait_for.hpp"
#include "korvel/host/enum.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/text.hpp"
#include "korvel/runtime/agent/conversation.hpp"
#include "korvel/runtime/agent/loops/calling/tool.hpp"
#include "korvel/runtime/agent/loops/chat.hpp"
#include "korvel/runtime/agent/loops/react.hpp"
#include "korvel/runtime/agent/loops/swarm.hpp"

namespace korvel::runtime::agent {

namespace {

// Loops that exist only under a condition, with what they need; they are never stood in for.
struct ConditionalLoop {
  std::string_view name;
  std::string_view requirement;
};
constexpr ConditionalLoop CONDITIONAL_LOOPS[] = {
    {"swarm",
     "it requires a SwarmCoordinator (AgentRuntime(coordinator=...)); a DI override that replaces "
     "agent.runtime without one drops this loop"},
};

AgentResult timeout_result(std::string name, double timeout, const std::string& type) {
  return {.output = "Agent timed out after " + host::repr_float(timeout) + "s",
          .name = std::move(name),
          .type = type,
          .status = AgentStatus::TIMEOUT,
          .metadata = Value{{"timeout", timeout}}};
}

}  // namespace

AgentContext context_for(const AgentRequest& request) {
  return {.conversation_id = request.conversation_id.value_or("default"),
          .user_id = request.user_id,
          .session_id = request.session_id,
          .max_iterations = request.max_iterations,
          .timeout = request.timeout};
}

AgentRuntime::AgentRuntime(AgentRuntimeOptions options)
    : conversation_(options.conversation ? std::move(options.conversation)
                                         : std::make_shared<InMemoryConversationManager>()),
      middleware_(std::move(options.middleware)) {
  loops_.insert_or_assign("chat",
                          std::make_shared<loops::ChatLoop>(options.provider, conversation_));
  loops_.insert_or_assign("react", std::make_shared<loops::ReActLoop>(
                                       options.provider, options.tools, conversation_,
                                       options.runtime, options.permissions, options.catalog));
  loops_.insert_or_assign(
      "tool", std::make_shared<loops::calling::ToolCallingLoop>(
                  std::move(options.provider), std::move(options.tools), conversation_,
                  std::move(options.runtime), std::move(options.permissions), options.catalog));
  if (options.coordinator) {
    loops_.insert_or_assign("swarm",
                            std::make_shared<loops::SwarmLoop>(std::move(options.coordinator)));
  }
}

AgentRuntime::AgentRuntime(std::vector<std::shared_ptr<AgentLoop>> loops,
                           AgentRuntimeOptions options)
    : conversation_(options.conversation ? std::move(options.conversation)
                                         : std::make_shared<InMemoryConversationManager>()),
      middleware_(std::move(options.middleware)) {
  for (auto& loop : loops) {
    if (!loop) throw TypeError("AgentRuntime: a loop is null");
    loops_.insert_or_assign(loop->name(), std::move(loop));
  }
  if (!loops_.contains("chat")) {
    throw ValueError("AgentRuntime needs a loop named 'chat': it serves unknown loop names");
  }
}

std::optional<AgentResult> AgentRuntime::missing_conditional_loop(const std::string& name) const {
  const auto* conditional = std::find_if(std::begin(CONDITIONAL_LOOPS), std::end(CONDITIONAL_LOOPS),
                                         [&](const auto& c) { return c.name == name; });
  if (conditional == std::end(CONDITIONAL_LOOPS) || loops_.contains(name)) return std::nullopt;
  auto available = loops_.keys();
  auto sorted = available;
  std::sort(sorted.begin(), sorted.end());
  std::string joined;
  for (const auto& loop_name : sorted) joined += (joined.empty() ? "" : ", ") + loop_name;
  return AgentResult{
      .output = "agent loop '" + name +
                "' is not available on this runtime: " + std::string(conditional->requirement) +
                ". Refusing to answer with a different loop; available: " + joined + ".",
      .name = name,
      .type = name,
      .status = AgentStatus::ERROR,
      .metadata = Value{{"missing_loop", name}, {"available_loops", available}}};
}

const std::shared_ptr<AgentLoop>& AgentRuntime::choose(const std::string& name) const {
  const auto* loop = loops_.get(name);
  return loop != nullptr ? *loop : loops_.at("chat");
}

async::Task<AgentResult> AgentRuntime::execute(AgentRequest request) {
  // Without middleware the request runs at once, without a frame of its own.
  if (middleware_ && !middleware_->middleware().empty())
    return execute_through_middleware(std::move(request));
  return execute_impl(std::move(request));
}

async::Task<AgentResult> AgentRuntime::execute_through_middleware(AgentRequest request) {
  std::any result = co_await middleware_->execute(
      std::any(std::move(request)), [this](std::any req) { return handle(this, std::move(req)); });
  co_return std::any_cast<AgentResult>(std::move(result));
}

async::Task<AgentResult> AgentRuntime::execute_impl(AgentRequest request) {
  if (auto missing = missing_conditional_loop(request.name)) co_return std::move(*missing);
  const auto loop = choose(request.name);
  auto context = context_for(request);
  // What a time-out reports; the request itself moves into the loop.
  std::string name = request.name;
  const double timeout = request.timeout;
  try {
    co_return co_await async::wait_for(loop->execute(std::move(request), std::move(context)),
                                       timeout * 1000.0);
  } catch (const TimeoutError&) {
  }
  co_return timeout_result(std::move(name), timeout, loop->name());
}

async::Task<std::any> AgentRuntime::handle(AgentRuntime* runtime, std::any request) {
  // A middleware may have replaced the request: run the one it hands on.
  co_return std::any(co_await runtime->execute_impl(std::any_cast<AgentRequest>(request)));
}

async::Generator<AgentChunk> AgentRuntime::stream(AgentRequest request) {
  if (auto missing = missing_conditional_loop(request.name)) {
    co_yield AgentChunk{.delta = missing->output,
                        .name = request.name,
                        .finish_reason = std::string(host::to_string(missing->status)),
                        .usage = missing->usage,
                        .cost = missing->cost};
    co_return;
  }
  const auto loop = choose(request.name);
  auto context = context_for(request);
  auto chunks = loop->stream(std::move(request), std::move(context));
  while (auto chunk = co_await chunks.next()) co_yield std::move(*chunk);
}

std::shared_ptr<AgentLoop> AgentRuntime::get(const std::string& name) const {
  const auto* loop = loops_.get(name);
  return loop != nullptr ? *loop : nullptr;
}

std::vector<std::shared_ptr<AgentLoop>> AgentRuntime::all(
    const std::optional<std::string>& type) const {
  std::vector<std::shared_ptr<AgentLoop>> chosen;
  for (const auto& [name, loop] : loops_) {
    if (!type || loop->name() == *type) chosen.push_back(loop);
  }
  return chosen;
}

async::Task<bool> AgentRuntime::health_check() { co_return true; }

}  // namespace korvel::runtime::agent
