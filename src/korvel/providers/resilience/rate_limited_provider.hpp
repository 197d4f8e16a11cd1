// `RateLimitedProvider`: spaces the starts of a provider's calls at least `min_interval` seconds
// apart.
//
// Each call reserves the next free start time under a lock (no waiting inside it), then sleeps
// until that time outside the lock and calls the inner provider unchanged; a slow call never
// holds back the next start. A stream takes its one slot at its first pull. A reservation is
// never given back, also when the caller is cancelled or the inner call fails. The clock (seconds)
// and the sleep are injectable and default to the loop's time and sleep.
//
//   RateLimitedProvider paced(vendor, 0.5);   // at most two call starts per second
//   co_await paced.complete("Hi");
#pragma once

#include <functional>
#include <memory>

#include "korvel/async/lock.hpp"
#include "korvel/providers/base.hpp"

namespace korvel::providers {

// Current time in seconds, on any monotonic scale.
using SecondsClock = std::function<double()>;
// Completes after the given number of seconds.
using SecondsSleep = std::function<async::Task<void>(double seconds)>;

class RateLimitedProvider : public LLMProvider {
 public:
  // Raises ValueError "min_interval must be non-negative" for a negative interval.
  RateLimitedProvider(std::shared_ptr<LLMProvider> inner, double min_interval,
                      SecondsClock clock = {}, SecondsSleep sleep = {});

 protected:
  async::Task<std::string> do_complete(std::string prompt, CompleteOptions options) override;
  async::Generator<std::string> do_stream(std::string prompt, StreamOptions options) override;
  async::Task<Embedding> do_embed(std::string text) override;
  async::Task<std::string> do_conversation(MessageList messages,
                                           ConversationOptions options) override;
  async::Task<ProviderResponse> do_chat(MessageList messages, ChatParameters parameters,
                                        ChatOptions options) override;

 private:
  // Reserves the next start slot and waits for it.
  async::Task<void> acquire();

  std::shared_ptr<LLMProvider> inner_;
  double min_interval_;
  SecondsClock clock_;
  SecondsSleep sleep_;
  async::Lock lock_;
  double next_allowed_ = 0.0;
};

}  // namespace korvel::providers
