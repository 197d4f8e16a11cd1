// In-process parts for the model-runtime tests: a provider with scripted answers and recorded
// calls, and a response adapter with a fixed answer.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "korvel/async/sleep.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/providers/base.hpp"
#include "korvel/runtime/model/contracts/messages.hpp"
#include "korvel/runtime/model/transformers/response.hpp"

namespace korvel::runtime::model::test {

// `chat` answers `answer` (or what `respond` makes of the messages), after the next of
// `delays_ms` in loop time when one is queued; `stream` yields `pieces`, raising RuntimeError
// after `fail_after` of them when set. Every call's arguments are kept.
class ScriptedProvider : public providers::LLMProvider {
 public:
  providers::ProviderResponse answer{.text = "ok"};
  std::function<providers::ProviderResponse(const providers::MessageList&)> respond;
  std::deque<double> delays_ms;
  std::vector<std::string> pieces = {"a", "b"};
  std::optional<std::size_t> fail_after;

  std::vector<providers::MessageList> messages_seen;
  std::vector<providers::ChatParameters> parameters_seen;
  std::vector<Value> options_seen;
  std::vector<std::string> prompts_seen;

  // The text content of the first message of a chat call ("" when there is none).
  static std::string first_content(const providers::MessageList& messages) {
    if (messages.empty()) return "";
    const auto& message = std::get<contracts::ChatMessage>(messages.items().front());
    return std::get<std::string>(message.content);
  }

 protected:
  async::Task<std::string> do_complete(std::string prompt, providers::CompleteOptions) override {
    co_return prompt;
  }
  async::Generator<std::string> do_stream(std::string prompt,
                                          providers::StreamOptions options) override {
    prompts_seen.push_back(prompt);
    options_seen.push_back(options.map());
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      if (fail_after && i == *fail_after) throw RuntimeError("stream broke");
      co_yield pieces[i];
    }
    if (fail_after && *fail_after == pieces.size()) throw RuntimeError("stream broke");
  }
  async::Task<providers::Embedding> do_embed(std::string) override { co_return {}; }
  async::Task<providers::ProviderResponse> do_chat(providers::MessageList messages,
                                                   providers::ChatParameters parameters,
                                                   providers::ChatOptions options) override {
    messages_seen.push_back(messages);
    parameters_seen.push_back(parameters);
    options_seen.push_back(options.map());
    if (!delays_ms.empty()) {
      const double delay = delays_ms.front();
      delays_ms.pop_front();
      co_await async::sleep(delay);
    }
    co_return respond ? respond(messages) : answer;
  }
};

// Filed under `provider`, answers every call with `content` (request id "adapter-id", the
// model's name) and passes chunk streams on untouched.
class ScriptedAdapter : public transformers::ResponseAdapter {
 public:
  ScriptedAdapter(std::string provider, std::string content)
      : provider_(std::move(provider)), content_(std::move(content)) {}
  contracts::ModelResponse adapt(const RawResponse&, const contracts::ModelInfo& model,
                                 const std::shared_ptr<providers::LLMProvider>&) override {
    return {.request_id = "adapter-id", .content = content_, .model = model.name};
  }
  async::Generator<contracts::ModelStreamChunk> adapt_stream(
      async::Generator<contracts::ModelStreamChunk> raw,
      std::shared_ptr<const contracts::ModelInfo>,
      std::shared_ptr<providers::LLMProvider>) override {
    return raw;
  }
  std::string_view provider_name() const override { return provider_; }

 private:
  std::string provider_;
  std::string content_;
};

}  // namespace korvel::runtime::model::test
