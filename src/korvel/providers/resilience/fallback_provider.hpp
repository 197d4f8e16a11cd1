// `FallbackProvider`: one provider standing for an ordered list of providers.
//
// Each operation is tried on the first provider; an error of a configured kind is logged as a
// warning on "korvel.providers.resilience" and the same call goes to the next provider. The first
// success is returned; when every provider fails, the last provider's own error is raised. A
// stream falls back only until its first chunk: once a provider has delivered one, the wrapper is
// committed to it and a later failure reaches the consumer. A CancelledError a provider raised
// while nobody cancelled the caller falls back too, whatever the configured kinds; a cancel of the
// caller ends the call at once.
//
//   FallbackProvider model({primary, backup});                      // any ordinary error
//   FallbackProvider strict({primary, backup}, errors_of<errors::ProviderError>());
//   std::string text = co_await model.complete("Hi");
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "korvel/providers/base.hpp"

namespace korvel::providers {

// Which errors make a wrapper move on. Cancellation is never an ordinary error, so no filter
// sees it.
using ErrorFilter = std::function<bool(const std::exception&)>;

// Matches every ordinary error.
inline ErrorFilter any_error() {
  return [](const std::exception&) { return true; };
}

// Matches errors of the kinds `E...` and of kinds derived from them.
template <class... E>
ErrorFilter errors_of() {
  return [](const std::exception& error) {
    return ((dynamic_cast<const E*>(&error) != nullptr) || ...);
  };
}

class FallbackProvider : public LLMProvider {
 public:
  // Raises ValueError "FallbackProvider requires at least one provider" for an empty list.
  explicit FallbackProvider(std::vector<std::shared_ptr<LLMProvider>> providers,
                            ErrorFilter exceptions = any_error());

 protected:
  async::Task<std::string> do_complete(std::string prompt, CompleteOptions options) override;
  async::Generator<std::string> do_stream(std::string prompt, StreamOptions options) override;
  async::Task<Embedding> do_embed(std::string text) override;
  async::Task<std::string> do_conversation(MessageList messages,
                                           ConversationOptions options) override;
  async::Task<ProviderResponse> do_chat(MessageList messages, ChatParameters parameters,
                                        ChatOptions options) override;

 private:
  // One pass down the list: `call(provider)` starts the operation on one provider.
  template <class R>
  async::Task<R> try_each(const char* method, std::function<async::Task<R>(LLMProvider&)> call);

  std::vector<std::shared_ptr<LLMProvider>> providers_;
  ErrorFilter exceptions_;
};

}  // namespace korvel::providers
