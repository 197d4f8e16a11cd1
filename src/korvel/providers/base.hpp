// `LLMProvider`: the one interface through which the library talks to a language model.
//
// Three operations are the implementation's own (`complete`, `stream`, `embed`); three have
// defaults built on them (`conversation` joins the message contents into one prompt, `chat`
// answers as plain text and refuses tools, structured output and images, `batch` embeds one text
// after another). Every operation but `embed` and `batch` takes extra named options, a map whose
// keys are the implementation's generation settings ("temperature", "max_tokens", "model", ...);
// a key that repeats a parameter name of the operation is a TypeError.
//
//   std::shared_ptr<LLMProvider> model = create("openai", {{"api_key", key}});
//   std::string text = co_await model->complete("Say hi", {{"temperature", 0.2}});
//   ProviderResponse answer = co_await model->chat(
//       std::vector<core::Message>{{.role = "user", .content = "Weather in Oslo?"}},
//       {.tools = std::vector<Value>{weather_tool}, .tool_choice = "auto"});
//   auto pieces = model->stream("Tell a story");   // nothing is sent yet
//   while (auto piece = co_await pieces.next()) std::cout << *piece;
#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "korvel/async/generator.hpp"
#include "korvel/async/task.hpp"
#include "korvel/core/types.hpp"
#include "korvel/host/extra_options.hpp"
#include "korvel/host/value.hpp"
#include "korvel/providers/contracts.hpp"
#include "korvel/runtime/model/contracts/messages.hpp"

namespace korvel::providers {

// A conversation turn as callers hold it: the core turn (tool data in its metadata) or the
// provider-neutral chat message (tool data in fields of its own).
using MessageRecord = std::variant<core::Message, runtime::model::contracts::ChatMessage>;

// The messages of one call, in order. Built implicitly from a list of either record kind. The
// messages are immutable and shared by every copy of the list, so handing a conversation to a
// model (or a wrapper handing it on) copies no message.
class MessageList {
 public:
  MessageList() = default;
  MessageList(std::vector<MessageRecord> messages)  // NOLINT(google-explicit-constructor)
      : items_(std::make_shared<const std::vector<MessageRecord>>(std::move(messages))) {}
  MessageList(std::initializer_list<MessageRecord> messages)  // NOLINT
      : MessageList(std::vector<MessageRecord>(messages)) {}
  MessageList(const std::vector<core::Message>& messages)  // NOLINT
      : MessageList(std::vector<MessageRecord>(messages.begin(), messages.end())) {}
  MessageList(const std::vector<runtime::model::contracts::ChatMessage>& messages)  // NOLINT
      : MessageList(std::vector<MessageRecord>(messages.begin(), messages.end())) {}
  // Shares `messages`; the holder must not change them while a list shares them.
  explicit MessageList(std::shared_ptr<const std::vector<MessageRecord>> messages)
      : items_(std::move(messages)) {}

  const std::vector<MessageRecord>& items() const noexcept {
    static const std::vector<MessageRecord> none;
    return items_ ? *items_ : none;
  }
  auto begin() const noexcept { return items().begin(); }
  auto end() const noexcept { return items().end(); }
  std::size_t size() const noexcept { return items().size(); }
  bool empty() const noexcept { return items().empty(); }

 private:
  std::shared_ptr<const std::vector<MessageRecord>> items_;
};

// The tool declarations of one `chat` call: an immutable list shared by every copy, so a caller
// that offers the same tools on every turn (an agent loop) hands them over without copying them.
// Built implicitly from a list of declarations, and read as that list.
class ToolDeclarations {
 public:
  ToolDeclarations(std::vector<Value> tools)  // NOLINT(google-explicit-constructor)
      : tools_(std::make_shared<const std::vector<Value>>(std::move(tools))) {}

  const std::vector<Value>& items() const noexcept { return *tools_; }
  operator const std::vector<Value>&() const noexcept {  // NOLINT(google-explicit-constructor)
    return *tools_;
  }
  auto begin() const noexcept { return tools_->begin(); }
  auto end() const noexcept { return tools_->end(); }
  std::size_t size() const noexcept { return tools_->size(); }
  bool empty() const noexcept { return tools_->empty(); }
  const Value& at(std::size_t index) const { return tools_->at(index); }
  const Value& operator[](std::size_t index) const { return (*tools_)[index]; }

  friend bool operator==(const ToolDeclarations& a, const ToolDeclarations& b) {
    return a.items() == b.items();
  }
  friend bool operator==(const ToolDeclarations& a, const std::vector<Value>& b) {
    return a.items() == b;
  }

 private:
  std::shared_ptr<const std::vector<Value>> tools_;
};

// The four named-only parameters of `chat`, each absent (null) by default. `tools` are tool
// declarations (one map each: "name", "description", "parameters"); `tool_choice` whether and
// which tool the model is to use ("auto", "none", "required" or a tool's name; vendors refuse it
// without tools, so providers send it only beside them); `response_format`
// a JSON-schema map (or a vendor's format map) asking for structured output; `images` maps with
// "data" (base64) and "media_type".
struct ChatParameters {
  std::optional<ToolDeclarations> tools{};
  Value tool_choice = nullptr;
  Value response_format = nullptr;
  std::optional<std::vector<Value>> images{};
};

namespace internal {
struct CompleteSignature {
  static constexpr std::string_view callee = "LLMProvider.complete";
  static std::vector<std::string_view> parameters() { return {"prompt"}; }
};
struct StreamSignature {
  static constexpr std::string_view callee = "LLMProvider.stream";
  static std::vector<std::string_view> parameters() { return {"prompt"}; }
};
struct ConversationSignature {
  static constexpr std::string_view callee = "LLMProvider.conversation";
  static std::vector<std::string_view> parameters() { return {"messages"}; }
};
struct ChatSignature {
  static constexpr std::string_view callee = "LLMProvider.chat";
  static std::vector<std::string_view> parameters() {
    return {"messages", "tools", "tool_choice", "response_format", "images"};
  }
};
}  // namespace internal

using CompleteOptions = host::ExtraOptions<internal::CompleteSignature>;
using StreamOptions = host::ExtraOptions<internal::StreamSignature>;
using ConversationOptions = host::ExtraOptions<internal::ConversationSignature>;
using ChatOptions = host::ExtraOptions<internal::ChatSignature>;

using Embedding = std::vector<double>;

class LLMProvider {
 public:
  virtual ~LLMProvider() = default;

  // The whole answer to one prompt.
  async::Task<std::string> complete(std::string prompt, CompleteOptions options = {}) {
    return do_complete(std::move(prompt), std::move(options));
  }

  // The answer in pieces, in order, as the consumer pulls them; their concatenation is the
  // answer. Nothing runs until the first `next()`; dropping the generator ends the work. The
  // provider must outlive the generator.
  async::Generator<std::string> stream(std::string prompt, StreamOptions options = {}) {
    return do_stream(std::move(prompt), std::move(options));
  }

  // One embedding vector for `text`.
  async::Task<Embedding> embed(std::string text) { return do_embed(std::move(text)); }

  // The answer to a conversation. Default: the contents joined with "\n", sent to `complete`.
  async::Task<std::string> conversation(MessageList messages, ConversationOptions options = {}) {
    return do_conversation(std::move(messages), std::move(options));
  }

  // A tool-capable answer. Default: the `conversation` text as a ProviderResponse; raises
  // NotImplementedError "<Class> does not support tools, structured output, or images; ..." when
  // `tools`, `response_format` or `images` is non-empty.
  async::Task<ProviderResponse> chat(MessageList messages, ChatParameters parameters = {},
                                     ChatOptions options = {}) {
    return do_chat(std::move(messages), std::move(parameters), std::move(options));
  }

  // One vector per text, in order. Default: `embed` each text after the previous one.
  async::Task<std::vector<Embedding>> batch(std::vector<std::string> texts) {
    return do_batch(std::move(texts));
  }

 protected:
  virtual async::Task<std::string> do_complete(std::string prompt, CompleteOptions options) = 0;
  virtual async::Generator<std::string> do_stream(std::string prompt, StreamOptions options) = 0;
  virtual async::Task<Embedding> do_embed(std::string text) = 0;
  virtual async::Task<std::string> do_conversation(MessageList messages,
                                                   ConversationOptions options);
  virtual async::Task<ProviderResponse> do_chat(MessageList messages, ChatParameters parameters,
                                                ChatOptions options);
  virtual async::Task<std::vector<Embedding>> do_batch(std::vector<std::string> texts);
};

}  // namespace korvel::providers
