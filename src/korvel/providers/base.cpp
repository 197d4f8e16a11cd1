#include "korvel/providers/base.hpp"

#include <fmt/format.h>

#include "korvel/host/errors.hpp"
#include "korvel/host/type_ref.hpp"
#include "korvel/providers/internal/message_view.hpp"

namespace korvel::providers {

namespace {
template <class List>
bool non_empty(const std::optional<List>& list) {
  return list && !list->empty();
}
}  // namespace

async::Task<std::string> LLMProvider::do_conversation(MessageList messages,
                                                      ConversationOptions options) {
  std::string prompt;
  bool first = true;
  for (const MessageRecord& message : messages) {
    if (!first) prompt += '\n';
    first = false;
    prompt += internal::content_text(message);
  }
  co_return co_await complete(std::move(prompt), CompleteOptions(options.map()));
}

async::Task<ProviderResponse> LLMProvider::do_chat(MessageList messages, ChatParameters parameters,
                                                   ChatOptions options) {
  // tool_choice alone never refuses: without tools it means nothing on the plain-text path.
  if (non_empty(parameters.tools) || truthy(parameters.response_format) ||
      non_empty(parameters.images)) {
    throw NotImplementedError(fmt::format(
        "{} does not support tools, structured output, or images; override chat() for native "
        "support.",
        host::type_ref_of(*this).name()));
  }
  std::string text = co_await conversation(std::move(messages), ConversationOptions(options.map()));
  co_return ProviderResponse{.text = std::move(text), .tool_calls = std::nullopt, .usage = {}};
}

async::Task<std::vector<Embedding>> LLMProvider::do_batch(std::vector<std::string> texts) {
  std::vector<Embedding> vectors;
  vectors.reserve(texts.size());
  for (std::string& text : texts) vectors.push_back(co_await embed(std::move(text)));
  co_return vectors;
}

}  // namespace korvel::providers
