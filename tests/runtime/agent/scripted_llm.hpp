// A language model for agent-loop tests: answers `complete` and `conversation` with a scripted
// reply (or failure, or a CancelledError of its own), streams scripted pieces (optionally failing
// after them), and keeps what it was sent.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "korvel/async/cancelled_error.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/providers/base.hpp"

namespace korvel::runtime::agent::test {

class ScriptedLLM : public providers::LLMProvider {
 public:
  std::string reply{};
  std::optional<std::string> fail_with{};  // raises ValueError with this message
  std::vector<std::string> pieces{};
  bool fail_stream_after_pieces = false;
  // `conversation`, and `stream` after its pieces, end with a CancelledError though nobody
  // cancelled the call.
  bool cancels_itself = false;

  std::vector<std::vector<core::Message>> conversations{};
  std::vector<std::string> prompts{};
  std::vector<Value> options_seen{};

 protected:
  async::Task<std::string> do_complete(std::string prompt, providers::CompleteOptions) override {
    prompts.push_back(prompt);
    co_return reply;
  }
  async::Generator<std::string> do_stream(std::string prompt,
                                          providers::StreamOptions options) override {
    prompts.push_back(prompt);
    options_seen.push_back(options.map());
    for (const auto& piece : pieces) co_yield piece;
    if (fail_stream_after_pieces) throw ValueError("stream broke");
    if (cancels_itself) throw async::CancelledError();
  }
  async::Task<providers::Embedding> do_embed(std::string) override { co_return {}; }
  async::Task<std::string> do_conversation(providers::MessageList messages,
                                           providers::ConversationOptions options) override {
    std::vector<core::Message> seen;
    for (const auto& m : messages) seen.push_back(std::get<core::Message>(m));
    conversations.push_back(seen);
    options_seen.push_back(options.map());
    if (fail_with) throw ValueError(*fail_with);
    if (cancels_itself) throw async::CancelledError();
    co_return reply;
  }
};

}  // namespace korvel::runtime::agent::test
