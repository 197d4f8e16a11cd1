// A chat-completions peer on loopback and the real provider pointed at it, for the nodes that
// reach a model.
#pragma once

#include <memory>
#include <string>

#include "korvel/providers/openai_compat.hpp"
#include "peers/chat_completions_peer.hpp"

namespace korvel::runtime::workflow::nodes::test {

struct ChatPeer {
  test_support::peers::ChatCompletionsPeer peer{"sk-1"};
  std::shared_ptr<providers::OpenAICompatibleProvider> provider =
      std::make_shared<providers::OpenAICompatibleProvider>(providers::OpenAICompatibleOptions{
          .api_key = "sk-1", .base_url = peer.base_url() + "/", .max_retries = 1});

  // Queues one answer of the model.
  void answer(const std::string& text, const std::string& model = "gpt-4o-mini") {
    peer.push(
        {.body =
             korvel::Value{
                 {"model", model},
                 {"choices",
                  {{{"message", {{"role", "assistant"}, {"content", text}}},
                    {"finish_reason", "stop"}}}},
                 {"usage", {{"prompt_tokens", 3}, {"completion_tokens", 2}, {"total_tokens", 5}}}}
                 .dump()});
  }

  // The body of the `index`th request the peer received.
  korvel::Value sent(std::size_t index) const { return peer.requests().at(index).json(); }
};

}  // namespace korvel::runtime::workflow::nodes::test
