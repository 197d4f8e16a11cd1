#include "korvel/providers/resilience/fallback_provider.hpp"

#include <optional>
#include <string>

#include "korvel/async/cancelled_error.hpp"
#include "korvel/async/cancelling.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/text.hpp"
#include "korvel/host/type_ref.hpp"
#include "korvel/logging/named_logger.hpp"

namespace korvel::providers {

namespace {

const std::shared_ptr<logging::NamedLogger>& resilience_logger() {
  static const auto logger = logging::get_named_logger("korvel.providers.resilience");
  return logger;
}

std::string class_of(const LLMProvider& provider) {
  return std::string(host::type_ref_of(provider).name());
}

// The message of a provider's failure that moves the call on to the next provider: an error
// `falls_back` matches, or a CancelledError the provider raised while nobody cancelled the caller
// (since `mark`, taken as the call began). None for anything else (the caller's cancel included):
// that ends the call as it is.
std::optional<std::string> fallback_reason(const std::exception_ptr& failure,
                                           const ErrorFilter& falls_back,
                                           const async::CancelMark& mark) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    if (falls_back(error)) return error.what();
  } catch (const async::CancelledError& cancelled) {
    if (!mark.caller_cancelled()) return cancelled.message();
  } catch (...) {
  }
  return std::nullopt;
}

}  // namespace

FallbackProvider::FallbackProvider(std::vector<std::shared_ptr<LLMProvider>> providers,
                                   ErrorFilter exceptions)
    : providers_(std::move(providers)), exceptions_(std::move(exceptions)) {
  if (providers_.empty()) throw ValueError("FallbackProvider requires at least one provider");
}

template <class R>
async::Task<R> FallbackProvider::try_each(const char* method,
                                          std::function<async::Task<R>(LLMProvider&)> call) {
  std::exception_ptr last;
  for (const std::shared_ptr<LLMProvider>& provider : providers_) {
    async::CancelMark mark;
    try {
      co_return co_await call(*provider);
    } catch (...) {
      const std::optional<std::string> reason =
          fallback_reason(std::current_exception(), exceptions_, mark);
      if (!reason) throw;
      resilience_logger()->warning(host::percent_format("provider %s.%s failed (%s); falling back",
                                                        {class_of(*provider), method, *reason}));
      last = std::current_exception();
    }
  }
  std::rethrow_exception(last);
}

async::Task<std::string> FallbackProvider::do_complete(std::string prompt,
                                                       CompleteOptions options) {
  return try_each<std::string>("complete", [prompt, options](LLMProvider& provider) {
    return provider.complete(prompt, options);
  });
}

async::Task<std::string> FallbackProvider::do_conversation(MessageList messages,
                                                           ConversationOptions options) {
  return try_each<std::string>("conversation", [messages, options](LLMProvider& provider) {
    return provider.conversation(messages, options);
  });
}

async::Task<ProviderResponse> FallbackProvider::do_chat(MessageList messages,
                                                        ChatParameters parameters,
                                                        ChatOptions options) {
  return try_each<ProviderResponse>("chat", [messages, parameters, options](LLMProvider& provider) {
    return provider.chat(messages, parameters, options);
  });
}

async::Task<Embedding> FallbackProvider::do_embed(std::string text) {
  return try_each<Embedding>("embed",
                             [text](LLMProvider& provider) { return provider.embed(text); });
}

async::Generator<std::string> FallbackProvider::do_stream(std::string prompt,
                                                          StreamOptions options) {
  std::exception_ptr last;
  for (const std::shared_ptr<LLMProvider>& provider : providers_) {
    async::Generator<std::string> chunks = provider->stream(prompt, options);
    std::optional<std::string> first;
    async::CancelMark mark;
    try {
      first = co_await chunks.next();
    } catch (...) {
      const std::optional<std::string> reason =
          fallback_reason(std::current_exception(), exceptions_, mark);
      if (!reason) throw;
      resilience_logger()->warning(host::percent_format(
          "provider %s.stream failed at open (%s); falling back", {class_of(*provider), *reason}));
      last = std::current_exception();
      continue;
    }
    // Committed to this provider from its first chunk on: later failures are the consumer's.
    if (!first) co_return;
    co_yield std::move(*first);
    while (std::optional<std::string> chunk = co_await chunks.next()) co_yield std::move(*chunk);
    co_return;
  }
  std::rethrow_exception(last);
}

}  // namespace korvel::providers
