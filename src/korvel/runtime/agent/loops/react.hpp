// `ReActLoop`: the agent loop named "react", for models that only exchange plain text. It sends
// the conversation (a system prompt teaching the protocol of react_protocol.hpp, the history, the
// input) to the provider's `conversation`, and reads each reply: a final answer (or a reply with
// no marker at all) ends the run; an action runs that one tool through `run_tool_call` and sends
// its result back as "Observation: ..."; at most max(1, context.max_iterations) turns.
//
//   ReActLoop react(provider, {calculator}, store, nullptr, {"*"});
//   AgentResult r = co_await react.execute({.name = "react", .input = "What is 6 * 7?"},
//                                          {.conversation_id = "c1"});
//
// Action input that is not a JSON object goes to the tool as {"input": value}. A failing tool is
// an "Error: ..." observation, never the end of the run. No provider or a failing model call is an
// ERROR result (reporting the tool steps before it), a CancelledError that the tool or the model
// raised of its own being such a failure too; conversation-memory failures and a cancel of the run
// reach the caller. `stream` runs the whole cycle and yields one closing chunk. The grant is empty
// unless the host gives one.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "korvel/providers/base.hpp"
#include "korvel/runtime/agent/interfaces.hpp"
#include "korvel/runtime/agent/loops/common.hpp"
#include "korvel/tools/base.hpp"
#include "korvel/tools/runtime.hpp"

namespace korvel::runtime::agent::loops {

class ReActLoop : public AgentLoop {
 public:
  explicit ReActLoop(std::shared_ptr<providers::LLMProvider> provider = nullptr,
                     std::vector<std::shared_ptr<tools::Tool>> tools = {},
                     std::shared_ptr<ConversationManager> conversation = nullptr,
                     std::shared_ptr<tools::ToolRuntime> runtime = nullptr,
                     std::vector<std::string> permissions = {}, bool catalog = false)
      : provider_(std::move(provider)),
        tools_(std::move(tools)),
        catalog_(catalog),
        conversation_(std::move(conversation)),
        runtime_(std::move(runtime)),
        permissions_(std::move(permissions)) {}

  std::string name() const override { return "react"; }
  async::Task<AgentResult> execute(AgentRequest request, AgentContext context) override;
  async::Generator<AgentChunk> stream(AgentRequest request, AgentContext context) override;

 private:
  // Runs one tool step, appends its record and answers the observation text.
  async::Task<std::string> run_tool(const ToolsByName& tools, std::string name,
                                    std::string arguments,
                                    std::vector<ToolCallRecord>& records) const;

  std::shared_ptr<providers::LLMProvider> provider_;
  std::vector<std::shared_ptr<tools::Tool>> tools_;
  bool catalog_;
  std::shared_ptr<ConversationManager> conversation_;
  std::shared_ptr<tools::ToolRuntime> runtime_;
  std::vector<std::string> permissions_;
};

}  // namespace korvel::runtime::agent::loops
