#include "korvel/providers/resilience/rate_limited_provider.hpp"

#include <algorithm>

#include "korvel/async/event_loop.hpp"
#include "korvel/async/sleep.hpp"
#include "korvel/host/errors.hpp"

namespace korvel::providers {

namespace {

double loop_seconds() { return async::current_loop().time() / 1000.0; }

async::Task<void> loop_sleep(double seconds) { return async::sleep(seconds * 1000.0); }

}  // namespace

RateLimitedProvider::RateLimitedProvider(std::shared_ptr<LLMProvider> inner, double min_interval,
                                         SecondsClock clock, SecondsSleep sleep)
    : inner_(std::move(inner)),
      min_interval_(min_interval),
      clock_(clock ? std::move(clock) : SecondsClock(loop_seconds)),
      sleep_(sleep ? std::move(sleep) : SecondsSleep(loop_sleep)) {
  if (min_interval < 0) throw ValueError("min_interval must be non-negative");
}

async::Task<void> RateLimitedProvider::acquire() {
  double wait = 0.0;
  {
    async::LockGuard held = co_await lock_.scoped();
    const double now = clock_();
    const double start = std::max(now, next_allowed_);
    next_allowed_ = start + min_interval_;
    wait = start - now;
  }
  if (wait > 0) co_await sleep_(wait);
}

async::Task<std::string> RateLimitedProvider::do_complete(std::string prompt,
                                                          CompleteOptions options) {
  co_await acquire();
  co_return co_await inner_->complete(std::move(prompt), std::move(options));
}

async::Task<std::string> RateLimitedProvider::do_conversation(MessageList messages,
                                                              ConversationOptions options) {
  co_await acquire();
  co_return co_await inner_->conversation(std::move(messages), std::move(options));
}

async::Task<ProviderResponse> RateLimitedProvider::do_chat(MessageList messages,
                                                           ChatParameters parameters,
                                                           ChatOptions options) {
  co_await acquire();
  co_return co_await inner_->chat(std::move(messages), std::move(parameters), std::move(options));
}

async::Task<Embedding> RateLimitedProvider::do_embed(std::string text) {
  co_await acquire();
  co_return co_await inner_->embed(std::move(text));
}

async::Generator<std::string> RateLimitedProvider::do_stream(std::string prompt,
                                                             StreamOptions options) {
  co_await acquire();
  async::Generator<std::string> chunks = inner_->stream(std::move(prompt), std::move(options));
  while (std::optional<std::string> chunk = co_await chunks.next()) co_yield std::move(*chunk);
}

}  // namespace korvel::providers
