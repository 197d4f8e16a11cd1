// `AgentRuntime`: the one front door through which agents run. It picks the loop a request names,
// builds the request's `AgentContext`, and runs the loop under the request's time-out (inside the
// middleware pipeline when that holds middleware); `stream` passes the loop's chunks on.
//
// Built from its parts it makes its default loops: "chat", "react" and "tool" on the provider
// (sharing one conversation store, the tools, the tool runtime and the grant), and "swarm" when a
// coordinator is given. Built from a list it serves exactly those loops.
//
//   AgentRuntime runtime({.provider = model, .tools = {search}, .permissions = {"tool:*"}});
//   AgentRuntime custom({chat_loop, react_loop, tool_loop}, {.middleware = pipeline});
//   AgentResult r = co_await runtime.execute({.name = "tool", .input = "hello", .timeout = 30});
//   auto chunks = runtime.stream({.name = "chat", .input = "hello"});
//   while (auto chunk = co_await chunks.next()) speak(chunk->delta);
//
// An unknown loop name is served by "chat". A conditional loop ("swarm", present only with a
// swarm coordinator) is never replaced: asking for it on a runtime without it gives an error
// result (or one error chunk when streaming). A run that outlives `request.timeout` seconds is
// cancelled and answered with a `TIMEOUT` result; other errors of a loop or a middleware reach the
// caller unchanged. `stream` applies neither time-out nor middleware.
#pragma once

#include <any>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvel/host/ordered_map.hpp"
#include "korvel/middleware/pipeline.hpp"
#include "korvel/providers/base.hpp"
#include "korvel/runtime/agent/interfaces.hpp"
#include "korvel/tools/base.hpp"
#include "korvel/tools/runtime.hpp"

namespace korvel::runtime::agent {

// A runtime's parts. A runtime built from a list of loops reads only `conversation` and
// `middleware`; the other parts go into the default loops.
struct AgentRuntimeOptions {
  // Conversation memory handed to the loops; null builds an `InMemoryConversationManager`.
  std::shared_ptr<ConversationManager> conversation{};
  // The model of "chat", "react" and "tool"; without one they answer with an error result.
  std::shared_ptr<providers::LLMProvider> provider{};
  // The tools "react" and "tool" offer.
  std::vector<std::shared_ptr<tools::Tool>> tools{};
  std::shared_ptr<middleware::MiddlewarePipeline> middleware{};
  // Runs the tool calls of "react" and "tool" when given (its own checks apply).
  std::shared_ptr<tools::ToolRuntime> runtime{};
  // The agents' grant. Empty grants nothing; `loops::DEFAULT_TOOL_PERMISSIONS` grants everything.
  std::vector<std::string> permissions{};
  // Adds the "swarm" loop.
  std::shared_ptr<SwarmCoordinator> coordinator{};
  // The tool runtime may run tools beyond `tools` (its whole catalogue).
  bool catalog = false;
};

class AgentRuntime : public AgentRuntimeInterface {
 public:
  // Builds the default loops from `options` (see above).
  explicit AgentRuntime(AgentRuntimeOptions options = {});
  // Registers `loops` under their names in the order given (a later duplicate replaces the
  // earlier one in place). Raises ValueError without a "chat" loop, the fallback of unknown
  // names, and TypeError for a null loop.
  explicit AgentRuntime(std::vector<std::shared_ptr<AgentLoop>> loops,
                        AgentRuntimeOptions options = {});

  async::Task<AgentResult> execute(AgentRequest request) override;
  async::Generator<AgentChunk> stream(AgentRequest request) override;
  std::shared_ptr<AgentLoop> get(const std::string& name) const override;
  std::vector<std::shared_ptr<AgentLoop>> all(
      const std::optional<std::string>& type = std::nullopt) const override;
  async::Task<bool> health_check() override;

  // The conversation memory shared by the loops.
  const std::shared_ptr<ConversationManager>& conversation() const { return conversation_; }

 private:
  std::optional<AgentResult> missing_conditional_loop(const std::string& name) const;
  const std::shared_ptr<AgentLoop>& choose(const std::string& name) const;
  async::Task<AgentResult> execute_impl(AgentRequest request);
  // `execute` through the middleware chain.
  async::Task<AgentResult> execute_through_middleware(AgentRequest request);
  // The innermost step of the middleware chain.
  static async::Task<std::any> handle(AgentRuntime* runtime, std::any request);

  std::shared_ptr<ConversationManager> conversation_;
  std::shared_ptr<middleware::MiddlewarePipeline> middleware_;
  OrderedMap<std::string, std::shared_ptr<AgentLoop>> loops_;
};

// The context a runtime builds for `request`: its conversation (or "default"), user, session,
// iteration limit and time-out.
AgentContext context_for(const AgentRequest& request);

}  // namespace korvel::runtime::agent
