#include "korvel/tools/runtime.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/errors/tool.hpp"
#include "korvel/middleware/pipeline.hpp"
#include "tools/tool_test_support.hpp"

namespace korvel::tools {
namespace {

using testing::descriptor;
using testing::ListProvider;

ToolContextPtr grant(std::vector<std::string> permissions) {
  return std::make_shared<const ToolContext>(
      ToolContext{.user_permissions = std::move(permissions)});
}

class Refuse : public ToolValidator {
 public:
  explicit Refuse(std::string error) : error_(std::move(error)) {}
  async::Task<ValidationResult> validate(const core::ToolCall&, const ToolDescriptor&,
                                         ToolContextPtr) override {
    ++calls;
    co_return ValidationResult{.valid = error_ == "pass", .error = error_};
  }
  int calls = 0;

 private:
  std::string error_;
};

class Wrap : public ResultTransformer {
 public:
  explicit Wrap(std::string key) : key_(std::move(key)) {}
  Value transform(Value result, const ToolDescriptor*, const ToolContextPtr&) override {
    return Value{{key_, std::move(result)}};
  }

 private:
  std::string key_;
};

// Answers without running the call.
class ShortCircuit : public middleware::Middleware {
 public:
  async::Task<std::any> process(std::any, middleware::Handler) override {
    co_return std::any(ToolRuntimeResult{.call_id = "mw", .tool_name = "mw", .success = true});
  }
};

TEST(ToolRuntime, ResolvesProvidersByPriorityOrPin) {
  ToolRuntime runtime;
  EXPECT_THROW(async::run(runtime.execute({.id = "1", .name = "a"}, nullptr)),
               errors::ToolNotFoundError);
  try {
    async::run(runtime.execute({.id = "1", .name = "a"}, nullptr, {.provider = "x"}));
    ADD_FAILURE();
  } catch (const errors::ToolProviderMismatchError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Tool 'a' is not served by provider 'x' (registered providers: none)");
  }
  runtime.provider_registry().register_(
      std::make_shared<ListProvider>("late", 60, std::vector{descriptor("a")}));
  runtime.provider_registry().register_(
      std::make_shared<ListProvider>("early", 50, std::vector{descriptor("a")}));
  runtime.provider_registry().register_(
      std::make_shared<ListProvider>("other", 10, std::vector{descriptor("b")}));
  const ToolRuntimeResult r = async::run(runtime.execute({.id = "c1", .name = "a"}, nullptr));
  EXPECT_TRUE(r.success);
  EXPECT_EQ(r.output["by"], "early");
  EXPECT_EQ(r.provider, "early");
  EXPECT_TRUE(r.permission_checked);
  EXPECT_FALSE(r.validation_performed);
  EXPECT_EQ(r.execution_id.size(), 36u);
  EXPECT_NE(async::run(runtime.execute({.id = "c1", .name = "a"}, nullptr)).execution_id,
            r.execution_id);
  EXPECT_EQ(async::run(runtime.execute({.id = "c1", .name = "a"}, nullptr, {.provider = "late"}))
                .output["by"],
            "late");
  try {
    async::run(runtime.execute({.id = "1", .name = "a"}, nullptr, {.provider = "other"}));
    ADD_FAILURE();
  } catch (const errors::ToolProviderMismatchError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Tool 'a' is not served by provider 'other' (registered providers: late, early, "
              "other)");
  }
}

TEST(ToolRuntime, RefusesBeforeExecution) {
  auto guarded = descriptor("g");
  guarded.required_permissions = {"tool:g:run"};
  auto refuse_empty = std::make_shared<Refuse>("");
  auto never = std::make_shared<Refuse>("pass");
  ToolRuntime runtime({.validators = {refuse_empty, never}});
  runtime.provider_registry().register_(
      std::make_shared<ListProvider>("p", 50, std::vector{guarded}));
  for (const ToolContextPtr& context : {ToolContextPtr{}, grant({})}) {
    try {
      async::run(runtime.execute({.id = "1", .name = "g"}, context));
      ADD_FAILURE();
    } catch (const errors::ToolPermissionDeniedError& e) {
      EXPECT_EQ(e.details()["actual"], Value::array());
      EXPECT_EQ(e.details()["required"], Value::array({"tool:g:run"}));
    }
  }
  try {
    async::run(runtime.execute({.id = "1", .name = "g"}, grant({"tool:g:*"})));
    ADD_FAILURE();
  } catch (const errors::ToolValidationError& e) {
    EXPECT_EQ(std::string(e.what()), "Validation failed for tool 'g': validation failed");
  }
  EXPECT_EQ(never->calls, 0);
}

TEST(ToolRuntime, TransformersChainAndMiddlewareWraps) {
  auto pipeline = std::make_shared<middleware::MiddlewarePipeline>();
  ToolRuntime runtime(
      {.validators = {std::make_shared<Refuse>("pass")},
       .transformers = {std::make_shared<Wrap>("inner"), std::make_shared<Wrap>("outer")},
       .middleware = pipeline});
  runtime.provider_registry().register_(
      std::make_shared<ListProvider>("p", 50, std::vector{descriptor("a")}));
  const ToolRuntimeResult r = async::run(runtime.execute({.id = "1", .name = "a"}, nullptr));
  EXPECT_TRUE(r.validation_performed);
  EXPECT_EQ(r.output, (Value{{"outer", Value{{"inner", Value{{"by", "p"}, {"tool", "a"}}}}}}));
  pipeline->add(std::make_shared<ShortCircuit>());
  EXPECT_EQ(async::run(runtime.execute({.id = "1", .name = "a"}, nullptr)).call_id, "mw");
}

}  // namespace
}  // namespace korvel::tools
