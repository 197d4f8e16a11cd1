// Scripted tools and a scripted tool-calling model for tests of the tool-calling loop: tools answer
// a fixed value (or fail, or end with a CancelledError of their own) after an optional delay of
// loop time and log when they start and end; the model answers one scripted reply per `chat` call
// and keeps what each call was sent.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "korvel/async/cancelled_error.hpp"
#include "korvel/async/sleep.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/providers/base.hpp"
#include "korvel/tools/base.hpp"
#include "korvel/tools/runtime.hpp"
#include "support/own_cancellation.hpp"

namespace korvel::runtime::agent::test {

class ScriptedTool : public tools::Tool {
 public:
  ScriptedTool(std::string name, Value result, double delay_ms = 0.0)
      : name_(std::move(name)), result_(std::move(result)), delay_ms_(delay_ms) {}

  std::string name() const override { return name_; }
  std::string description() const override { return "the " + name_ + " tool"; }
  bool required() const override { return required_; }
  Value required_permissions() const override {
    if (unreadable_permissions) throw ValueError("no permissions here");
    return permissions;
  }
  async::Task<Value> execute(Value arguments) override {
    log->push_back("start " + name_);
    calls.push_back(arguments);
    if (delay_ms_ > 0) co_await async::sleep(delay_ms_);
    log->push_back("end " + name_);
    if (fail_with) throw ValueError(*fail_with);
    if (cancels_own_worker) co_await test_support::stop_own_worker();
    co_return result_;
  }

  ScriptedTool& require() {
    required_ = true;
    return *this;
  }

  std::shared_ptr<std::vector<std::string>> log = std::make_shared<std::vector<std::string>>();
  std::vector<Value> calls{};
  std::optional<std::string> fail_with{};
  bool cancels_own_worker = false;
  Value permissions = Value::array();
  bool unreadable_permissions = false;

 private:
  std::string name_;
  Value result_;
  double delay_ms_;
  bool required_ = false;
};

// One model reply: text and the tool calls it asks for (name and arguments; ids "call-<n>").
inline providers::ProviderResponse reply(std::optional<std::string> text,
                                         std::vector<std::pair<std::string, Value>> calls = {},
                                         providers::ProviderUsage usage = {}) {
  providers::ProviderResponse response{.text = std::move(text), .usage = usage};
  if (!calls.empty()) {
    response.tool_calls.emplace();
    for (auto& [name, arguments] : calls) {
      response.tool_calls->push_back(
          {.id = "call-" + std::to_string(response.tool_calls->size() + 1),
           .name = name,
           .arguments = arguments});
    }
  }
  return response;
}

class ScriptedChatModel : public providers::LLMProvider {
 public:
  struct Failure {
    std::string message;
  };
  // The call ends with a CancelledError of the model's own (nobody cancelled the run).
  struct OwnCancel {};
  using Step = std::variant<providers::ProviderResponse, Failure, OwnCancel>;

  std::deque<Step> script{};
  std::vector<std::vector<core::Message>> sent{};
  std::vector<providers::MessageList> lists_kept{};  // the lists as handed over, kept
  std::vector<std::optional<std::vector<Value>>> tools_sent{};
  std::vector<Value> choices_sent{};
  std::vector<Value> options_sent{};

 protected:
  async::Task<std::string> do_complete(std::string, providers::CompleteOptions) override {
    co_return "";
  }
  async::Generator<std::string> do_stream(std::string, providers::StreamOptions) override {
    co_return;
  }
  async::Task<providers::Embedding> do_embed(std::string) override { co_return {}; }
  async::Task<providers::ProviderResponse> do_chat(providers::MessageList messages,
                                                   providers::ChatParameters parameters,
                                                   providers::ChatOptions options) override {
    std::vector<core::Message> seen;
    for (const auto& m : messages) seen.push_back(std::get<core::Message>(m));
    sent.push_back(std::move(seen));
    lists_kept.push_back(messages);
    tools_sent.push_back(parameters.tools);
    choices_sent.push_back(parameters.tool_choice);
    options_sent.push_back(options.map());
    if (script.empty()) throw RuntimeError("script exhausted");
    auto step = std::move(script.front());
    script.pop_front();
    if (auto* failure = std::get_if<Failure>(&step)) throw ValueError(failure->message);
    if (std::holds_alternative<OwnCancel>(step)) throw async::CancelledError();
    co_return std::get<providers::ProviderResponse>(std::move(step));
  }
};

// A tool runtime serving `served` through a registry provider (each call runs that very object).
inline std::shared_ptr<tools::ToolRuntime> runtime_serving(
    std::vector<std::shared_ptr<tools::Tool>> served) {
  auto registry = std::make_shared<tools::ToolRegistry>();
  for (auto& tool : served) {
    registry->register_(tool->name(),
                        tools::ToolClass{.name = tool->name(), .make = [tool] { return tool; }});
  }
  auto runtime = std::make_shared<tools::ToolRuntime>();
  runtime->provider_registry().register_(std::make_shared<tools::RegistryProvider>(registry));
  return runtime;
}

}  // namespace korvel::runtime::agent::test
