// `ChatLoop`: the agent loop named "chat": one model turn, no tools. It sends the request's
// instructions, the conversation's history and the input to the provider and stores the input and
// the reply as one turn. The runtime also runs it for loop names it does not know.
//
//   ChatLoop chat(provider, store);
//   AgentResult r = co_await chat.execute({.name = "chat", .input = "hi"},
//                                         {.conversation_id = "c1"});
//
// A missing provider or a failing model call is reported in the result (or a closing "error"
// chunk), never raised, a CancelledError the provider raised of its own included; a cancel of the
// run passes through. `stream` sends one flattened transcript ("role: content" lines) to the
// provider's `stream` and stores the turn only when the provider's sequence ends normally.
#pragma once

#include <memory>
#include <string>

#include "korvel/providers/base.hpp"
#include "korvel/runtime/agent/interfaces.hpp"

namespace korvel::runtime::agent::loops {

class ChatLoop : public AgentLoop {
 public:
  // Either may be null: no provider answers with an error; no store reads and records nothing.
  explicit ChatLoop(std::shared_ptr<providers::LLMProvider> provider = nullptr,
                    std::shared_ptr<ConversationManager> conversation = nullptr)
      : provider_(std::move(provider)), conversation_(std::move(conversation)) {}

  std::string name() const override { return "chat"; }
  async::Task<AgentResult> execute(AgentRequest request, AgentContext context) override;
  async::Generator<AgentChunk> stream(AgentRequest request, AgentContext context) override;

 private:
  std::shared_ptr<providers::LLMProvider> provider_;
  std::shared_ptr<ConversationManager> conversation_;
};

}  // namespace korvel::runtime::agent::loops
