#include "korvel/providers/resilience.hpp"

#include <gtest/gtest.h>

#include "korvel/async/async.hpp"
#include "korvel/foundation/cache/keys.hpp"
#include "korvel/foundation/cache/memory.hpp"
#include "korvel/logging/capture.hpp"
#include "providers/fake_provider.hpp"
#include "support/cancel_after.hpp"
#include "support/handled_cancel.hpp"
#include "support/log_records.hpp"
#include "support/manual_clock.hpp"
#include "support/own_cancellation.hpp"

namespace korvel::providers {
namespace {

using async::run;
using test::FakeProvider;

constexpr std::string_view kLogger = "korvel.providers.resilience";

// With `handled_before`, read by a caller that handled a cancel of its own before.
std::vector<std::string> drain(async::Generator<std::string> chunks, std::string* failure = nullptr,
                               bool handled_before = false) {
  return run(test_support::by_caller(handled_before,
                                     [](async::Generator<std::string> source, std::string* error)
                                         -> async::Task<std::vector<std::string>> {
                                       std::vector<std::string> out;
                                       try {
                                         while (auto chunk = co_await source.next())
                                           out.push_back(*chunk);
                                       } catch (const std::exception& e) {
                                         if (!error) throw;
                                         *error = e.what();
                                       }
                                       co_return out;
                                     }(std::move(chunks), failure)));
}

std::shared_ptr<FakeProvider> failing(std::string name, std::string message) {
  auto provider = std::make_shared<FakeProvider>(std::move(name));
  provider->fail_with = [message] { throw RuntimeError(message); };
  return provider;
}

TEST(FallbackProvider, NeedsAtLeastOneProvider) {
  try {
    FallbackProvider({});
    FAIL();
  } catch (const ValueError& error) {
    EXPECT_STREQ(error.what(), "FallbackProvider requires at least one provider");
  }
}

TEST(FallbackProvider, FallsBackWithOneWarningPerFailedProvider) {
  logging::LogCapture capture;
  auto first = failing("first", "down");
  auto second = std::make_shared<FakeProvider>("second");
  FallbackProvider model({first, second});
  ProviderResponse answer =
      run(model.chat(std::vector<core::Message>{{.role = "user", .content = "q"}},
                     {.tool_choice = "auto"}, Value{{"temperature", 0}}));
  EXPECT_EQ(answer.text, "second:q");
  EXPECT_EQ(test_support::messages_from(capture, kLogger),
            (std::vector<std::string>{"provider FakeProvider.chat failed (down); falling back"}));
  // Both providers saw the same named parameters and options.
  ASSERT_EQ(first->chat_parameters_seen.size(), 1u);
  EXPECT_EQ(first->chat_parameters_seen[0].tool_choice, "auto");
  EXPECT_EQ(second->options_seen.back(), (Value{{"temperature", 0}}));
}

TEST(FallbackProvider, RaisesTheLastProvidersErrorWhenAllFail) {
  logging::LogCapture capture;
  FallbackProvider model({failing("a", "first down"), failing("b", "second down")});
  try {
    run(model.embed("x"));
    FAIL();
  } catch (const RuntimeError& error) {
    EXPECT_STREQ(error.what(), "second down");
  }
  EXPECT_EQ(test_support::messages_from(capture, kLogger).size(), 2u);
}

TEST(FallbackProvider, ErrorsOutsideTheFilterPropagateAtOnce) {
  logging::LogCapture capture;
  auto second = std::make_shared<FakeProvider>("second");
  FallbackProvider model({failing("first", "boom"), second}, errors_of<ValueError>());
  EXPECT_THROW(run(model.complete("x")), RuntimeError);
  EXPECT_TRUE(second->calls.empty());
  EXPECT_TRUE(test_support::messages_from(capture, kLogger).empty());
}

TEST(FallbackProvider, AProviderRefusingToolsFallsBack) {
  logging::LogCapture capture;
  auto second = std::make_shared<FakeProvider>("second");
  second->fail_with = nullptr;
  struct ToolAware : FakeProvider {
    async::Task<ProviderResponse> do_chat(MessageList, ChatParameters, ChatOptions) override {
      co_return ProviderResponse{.text = "with tools", .tool_calls = std::nullopt, .usage = {}};
    }
  };
  FallbackProvider model({std::make_shared<FakeProvider>(), std::make_shared<ToolAware>()});
  EXPECT_EQ(run(model.chat(MessageList{}, {.tools = std::vector<Value>{{{"name", "t"}}}})).text,
            "with tools");
}

TEST(FallbackProvider, StreamFallsBackOnlyBeforeTheFirstChunk) {
  {
    logging::LogCapture capture;
    auto second = std::make_shared<FakeProvider>("second");
    FallbackProvider model({failing("first", "refused"), second});
    EXPECT_EQ(drain(model.stream("p")), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(test_support::messages_from(capture, kLogger),
              (std::vector<std::string>{
                  "provider FakeProvider.stream failed at open (refused); falling back"}));
  }
  {
    auto first = std::make_shared<FakeProvider>("first");
    first->fail_stream_after = 1;
    auto second = std::make_shared<FakeProvider>("second");
    FallbackProvider model({first, second});
    std::string failure;
    EXPECT_EQ(drain(model.stream("p"), &failure), (std::vector<std::string>{"a"}));
    EXPECT_EQ(failure, "mid-stream");
    EXPECT_TRUE(second->calls.empty());
  }
  {
    auto first = std::make_shared<FakeProvider>("first");
    first->chunks.clear();
    auto second = std::make_shared<FakeProvider>("second");
    FallbackProvider model({first, second});
    EXPECT_TRUE(drain(model.stream("p")).empty());
    EXPECT_TRUE(second->calls.empty());
  }
  {
    auto first = std::make_shared<FakeProvider>("first");
    FallbackProvider model({first});
    { auto unused = model.stream("p"); }
    EXPECT_TRUE(first->calls.empty());
  }
}

// A provider whose every call awaits `step` before answering as FakeProvider does.
struct AwaitingProvider : FakeProvider {
  std::function<async::Task<void>()> step;
  async::Task<std::string> do_complete(std::string prompt, CompleteOptions options) override {
    co_await step();
    co_return co_await FakeProvider::do_complete(std::move(prompt), std::move(options));
  }
  async::Generator<std::string> do_stream(std::string prompt, StreamOptions options) override {
    co_await step();
    auto chunks = FakeProvider::do_stream(std::move(prompt), std::move(options));
    while (auto chunk = co_await chunks.next()) co_yield std::move(*chunk);
  }
};

// Nobody cancelled the call: a provider's own CancelledError falls back like any error of it, with
// or without a filter of kinds. A cancel of the caller ends the call and asks no further provider.
TEST(FallbackProvider, AProvidersOwnCancelFallsBackTheCallersCancelEndsTheCall) {
  // Whatever the caller handled before.
  for (const bool handled_before : {false, true}) {
    SCOPED_TRACE(handled_before ? "caller that handled a cancel before" : "fresh caller");
    for (const ErrorFilter& filter : {any_error(), errors_of<ValueError>()}) {
      logging::LogCapture capture;
      auto first = std::make_shared<AwaitingProvider>();
      first->step = [] { return test_support::stop_own_worker(); };
      auto second = std::make_shared<FakeProvider>("second");
      FallbackProvider model({first, second}, filter);
      EXPECT_EQ(run(test_support::by_caller(handled_before, model.complete("q"))), "second:q");
      EXPECT_EQ(drain(model.stream("p"), nullptr, handled_before),
                (std::vector<std::string>{"a", "b"}));
      EXPECT_EQ(test_support::messages_from(capture, kLogger).size(), 2u);
    }
    auto hanging = std::make_shared<AwaitingProvider>();
    hanging->step = [] { return async::sleep(3600000.0); };
    auto second = std::make_shared<FakeProvider>("second");
    FallbackProvider model({hanging, second});
    EXPECT_TRUE(run(test_support::cancelled_after(
        test_support::by_caller(handled_before, model.complete("q")), 1.0)));
    EXPECT_TRUE(second->calls.empty());
  }
}

TEST(RateLimitedProvider, RefusesANegativeInterval) {
  try {
    RateLimitedProvider(std::make_shared<FakeProvider>(), -0.5);
    FAIL();
  } catch (const ValueError& error) {
    EXPECT_STREQ(error.what(), "min_interval must be non-negative");
  }
}

TEST(RateLimitedProvider, ReservesSlotsFromOneClockReadingEach) {
  struct Case {
    double clock;
    std::vector<double> sleeps;
  };
  const std::vector<Case> cases = {{100.0, {2.0, 4.0}}, {0.0, {2.0, 4.0}}, {-5.0, {5.0, 7.0, 9.0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clock);
    std::vector<double> sleeps;
    auto inner = std::make_shared<FakeProvider>();
    inner->fail_with = [] { throw RuntimeError("inner fails"); };
    RateLimitedProvider paced(
        inner, 2.0, [clock = c.clock] { return clock; },
        [&sleeps](double seconds) -> async::Task<void> {
          sleeps.push_back(seconds);
          return async::sleep(0);
        });
    // A failing inner call still uses its slot.
    for (int i = 0; i < 3; ++i) EXPECT_THROW(run(paced.complete("x")), RuntimeError);
    EXPECT_EQ(sleeps, c.sleeps);
  }
}

TEST(RateLimitedProvider, ConcurrentCallsSleepTogetherOnLoopTime) {
  auto inner = std::make_shared<FakeProvider>();
  RateLimitedProvider paced(inner, 1.0);
  auto started = run(
      [](RateLimitedProvider& model) -> async::Task<std::vector<double>> {
        std::vector<double> at;
        auto one = [](RateLimitedProvider& m, std::vector<double>& out) -> async::Task<void> {
          co_await m.embed("x");
          out.push_back(async::current_loop().time());
        };
        co_await async::gather(one(model, at), one(model, at), one(model, at));
        co_return at;
      }(paced),
      {.virtual_time = true});
  EXPECT_EQ(started, (std::vector<double>{0.0, 1000.0, 2000.0}));
}

TEST(RateLimitedProvider, AStreamTakesOneSlotAtItsFirstPull) {
  std::vector<double> sleeps;
  RateLimitedProvider paced(
      std::make_shared<FakeProvider>(), 1.0, [] { return 10.0; },
      [&sleeps](double seconds) -> async::Task<void> {
        sleeps.push_back(seconds);
        return async::sleep(0);
      });
  { auto unused = paced.stream("p"); }
  EXPECT_EQ(drain(paced.stream("p")), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(drain(paced.stream("p")), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(sleeps, (std::vector<double>{1.0}));
}

TEST(CachingProvider, RepeatedRequestsAreServedFromTheCache) {
  auto inner = std::make_shared<FakeProvider>();
  CachingProvider cached(inner);
  run(cached.complete("hi", Value{{"a", 1}, {"b", 2}}));
  run(cached.complete("hi", Value{{"b", 2}, {"a", 1}}));  // option order does not matter
  run(cached.complete("hi", Value{{"a", 1}, {"b", 3}}));
  run(cached.conversation(std::vector<core::Message>{{.role = "user", .content = "hi"}}));
  run(cached.conversation(std::vector<core::Message>{
      {.role = "user", .content = "hi", .metadata = {{"x", 1}}}}));  // metadata is not keyed
  run(cached.batch({"x", "y", "x"}));
  EXPECT_EQ(inner->calls, (std::vector<std::string>{"complete:hi", "complete:hi", "complete:hi",
                                                    "embed:x", "embed:y"}));
}

TEST(CachingProvider, KeysAreTheDigestOfNamespaceOperationAndCanonicalPayload) {
  auto cache = std::make_shared<foundation::cache::MemoryCache>();
  CachingProvider cached(std::make_shared<FakeProvider>(), {.cache = cache});
  run(cached.complete("h\u00e9llo"));
  run(cached.embed("h\u00e9llo"));
  using foundation::cache::CacheKeyGenerator;
  EXPECT_NE(cache->entry(CacheKeyGenerator::make_hash_key(
                R"(:complete:{"kwargs": {}, "prompt": "h\u00e9llo"})")),
            nullptr);
  EXPECT_NE(cache->entry(CacheKeyGenerator::make_hash_key(":embed:h\u00e9llo")), nullptr);
}

TEST(CachingProvider, NamespacesKeepSharedCachesApart) {
  auto cache = std::make_shared<foundation::cache::MemoryCache>();
  auto inner = std::make_shared<FakeProvider>();
  CachingProvider a(inner, {.cache = cache, .namespace_ = "a"});
  CachingProvider b(inner, {.cache = cache, .namespace_ = "b"});
  CachingProvider a_again(inner, {.cache = cache, .namespace_ = "a"});
  run(a.complete("x"));
  run(b.complete("x"));
  run(a_again.complete("x"));
  EXPECT_EQ(inner->calls.size(), 2u);
}

TEST(CachingProvider, ChatStreamAndFailuresAreNeverCached) {
  test_support::ManualMonotonicClock clock;
  auto inner = std::make_shared<FakeProvider>();
  CachingProvider cached(inner);
  run(cached.chat(MessageList{}));
  run(cached.chat(MessageList{}));
  drain(cached.stream("s"));
  drain(cached.stream("s"));
  inner->fail_with = [] { throw RuntimeError("down"); };
  EXPECT_THROW(run(cached.complete("f")), RuntimeError);
  inner->fail_with = nullptr;
  run(cached.complete("f"));
  // The default cache keeps entries 300 s.
  clock.advance_ms(300'001);
  run(cached.complete("f"));
  EXPECT_EQ(inner->calls,
            (std::vector<std::string>{"complete:", "complete:", "stream:s", "stream:s",
                                      "complete:f", "complete:f", "complete:f"}));
}

}  // namespace
}  // namespace korvel::providers
