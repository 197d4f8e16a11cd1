// An in-process provider for the wrapper and interface tests: scripted answers, recorded calls.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "korvel/async/sleep.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/providers/base.hpp"

namespace korvel::providers::test {

// Records every call as "<operation>:<argument>" and answers "<name>:<argument>". `fail_with`
// (when set) makes every operation raise what it throws; `chunks` is what `stream` yields.
class FakeProvider : public LLMProvider {
 public:
  explicit FakeProvider(std::string name = "fake") : name(std::move(name)) {}

  std::string name;
  std::vector<std::string> calls;
  std::vector<Value> options_seen;
  std::vector<ChatParameters> chat_parameters_seen;
  std::function<void()> fail_with;
  std::vector<std::string> chunks = {"a", "b"};
  std::optional<size_t> fail_stream_after;  // raise RuntimeError after this many chunks

 protected:
  async::Task<std::string> do_complete(std::string prompt, CompleteOptions options) override {
    calls.push_back("complete:" + prompt);
    options_seen.push_back(options.map());
    if (fail_with) fail_with();
    co_return name + ":" + prompt;
  }
  async::Generator<std::string> do_stream(std::string prompt, StreamOptions options) override {
    calls.push_back("stream:" + prompt);
    options_seen.push_back(options.map());
    if (fail_with) fail_with();
    for (size_t i = 0; i < chunks.size(); ++i) {
      if (fail_stream_after && i == *fail_stream_after) throw RuntimeError("mid-stream");
      co_yield chunks[i];
    }
  }
  async::Task<Embedding> do_embed(std::string text) override {
    calls.push_back("embed:" + text);
    if (fail_with) fail_with();
    co_return Embedding{static_cast<double>(text.size())};
  }
  async::Task<ProviderResponse> do_chat(MessageList messages, ChatParameters parameters,
                                        ChatOptions options) override {
    chat_parameters_seen.push_back(parameters);
    return LLMProvider::do_chat(std::move(messages), std::move(parameters), std::move(options));
  }
};

}  // namespace korvel::providers::test
