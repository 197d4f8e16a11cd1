#include "korvel/runtime/context.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "korvel/async/handle.hpp"
#include "korvel/async/run.hpp"
#include "korvel/async/sleep.hpp"
#include "korvel/host/record.hpp"
#include "korvel/runtime/errors.hpp"

namespace korvel::runtime {
namespace {

// Answers "{source}/{name}" and counts its calls.
class EchoStore : public SecretStore {
 public:
  int calls = 0;
  async::Task<std::optional<std::string>> get(std::string source, std::string name) override {
    ++calls;
    co_return source + "/" + name;
  }
};

TEST(RuntimeContext, PermissionsMatchExactlyOrByTheStar) {
  RuntimeContext context{.request_id = "r", .trace_id = "t", .user_permissions = {"read"}};
  EXPECT_TRUE(context.has_permission("read"));
  EXPECT_FALSE(context.has_permission("Read"));
  EXPECT_FALSE(context.has_permissions({"read", "write"}));
  EXPECT_TRUE(RuntimeContext{}.has_permissions({}));
  RuntimeContext all{.user_permissions = {"*"}};
  EXPECT_TRUE(all.has_permissions({"anything", "else"}));
}

TEST(RuntimeContext, SecretLookupChecksTheReferenceThenTheStore) {
  RuntimeContext context{.request_id = "r", .trace_id = "t"};
  auto store = std::make_shared<EchoStore>();
  EXPECT_THROW(async::run(context.get_secret("api")), SecretNotFoundError);
  context.register_secret("api", {.name = "old", .source = "vault"});
  EXPECT_THROW(async::run(context.get_secret("api")), SecretStoreNotConfiguredError);
  context.set_secret_store(store);
  EXPECT_THROW(async::run(context.get_secret("other")), SecretNotFoundError);
  EXPECT_EQ(store->calls, 0);
  context.register_secret("api", {.name = "key", .source = "vault"});
  EXPECT_EQ(async::run(context.get_secret("api")), "vault/key");
  EXPECT_EQ(async::run(context.get_secret("api")), "vault/key");
  EXPECT_EQ(store->calls, 2);

  const std::string shown = host::record_repr(context);
  EXPECT_EQ(shown.rfind("RuntimeContext(request_id='r', trace_id='t'", 0), 0u) << shown;
  EXPECT_EQ(shown.find("vault"), std::string::npos) << shown;
}

TEST(RuntimeContext, RecordsErrorsWithTheirClassAndCode) {
  RuntimeContext context;
  context.record_error("s1", std::make_exception_ptr(std::runtime_error("plain")));
  context.record_error("s2", std::make_exception_ptr(SecretNotFoundError("k")), true);
  ASSERT_EQ(context.errors.size(), 2u);
  EXPECT_EQ(context.errors[0].error_code, "UNKNOWN");
  EXPECT_EQ(context.errors[0].message, "plain");
  EXPECT_FALSE(context.errors[0].retryable);
  EXPECT_EQ(context.errors[1], (records::PipelineError{.stage = "s2",
                                                       .error_type = "SecretNotFoundError",
                                                       .error_code = "SECRET_NOT_FOUND",
                                                       .message = "Secret 'k' not found",
                                                       .retryable = true}));
}

TEST(CancellationToken, RunsEveryCallbackOnceInOrder) {
  CancellationToken token;
  std::vector<std::string> calls;
  token.register_callback([&] { calls.push_back(token.is_cancelled() ? "a:cancelled" : "a"); });
  token.register_callback([&] {
    calls.push_back("b");
    throw std::runtime_error("b failed");
  });
  token.register_callback([&] {
    calls.push_back("c");
    token.register_callback([&] { calls.push_back("late"); });
  });
  EXPECT_THROW(token.cancel(), std::runtime_error);
  EXPECT_TRUE(token.is_cancelled());
  token.cancel();
  token.register_callback([&] { calls.push_back("after"); });
  EXPECT_EQ(calls, (std::vector<std::string>{"a:cancelled", "b", "c", "late", "after"}));
}

async::Task<void> mark(std::vector<std::string>* calls) {
  calls->push_back("async");
  co_return;
}

async::Task<std::vector<std::string>> cancel_with_async_callback() {
  std::vector<std::string> calls;
  CancellationToken token;
  token.register_async_callback([&calls] { return mark(&calls); });
  token.cancel();
  calls.push_back("returned");
  co_await async::sleep(1);
  co_return calls;
}

TEST(CancellationToken, StartsAsynchronousCallbacksAsTasksOfTheirOwn) {
  EXPECT_EQ(async::run(cancel_with_async_callback()),
            (std::vector<std::string>{"returned", "async"}));
}

}  // namespace
}  // namespace korvel::runtime
