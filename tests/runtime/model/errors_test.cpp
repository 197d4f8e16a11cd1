#include "korvel/runtime/model/contracts/errors.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace korvel::runtime::model::contracts {
namespace {

using host::Value;

TEST(ModelRuntimeErrors, FixTheirCodesMessagesAndDetails) {
  struct Case {
    std::string name;
    std::function<ModelRuntimeError()> make;
    std::string message;
    std::string code;
    Value details;
  } cases[] = {
      {"root", [] { return ModelRuntimeError("boom"); }, "boom", "MODEL_RUNTIME_ERROR",
       Value::object()},
      {"root with code and option",
       [] {
         return ModelRuntimeError("boom", "MY_CODE", {{"attempt", 2}});
       },
       "boom",
       "MY_CODE",
       {{"attempt", 2}}},
      {"selection",
       [] { return ModelSelectionError("none fits"); },
       "none fits",
       "MODEL_SELECTION_ERROR",
       {{"model", ""}, {"capability", ""}}},
      {"no model",
       [] { return NoModelAvailableError(ModelCapability::CHAT, 3); },
       "No model available for capability 'chat'",
       "NO_MODEL_AVAILABLE",
       {{"capability", "chat"}, {"candidates_count", 3}}},
      {"no model, text, no count",
       [] { return NoModelAvailableError("custom"); },
       "No model available for capability 'custom'",
       "NO_MODEL_AVAILABLE",
       {{"capability", "custom"}, {"candidates_count", 0}}},
      {"unavailable without reason",
       [] { return ModelUnavailableError("m", "p"); },
       "Model 'm' unavailable from provider 'p': ",
       "MODEL_UNAVAILABLE",
       {{"model", "m"}, {"provider", "p"}, {"reason", ""}}},
      {"unavailable with reason",
       [] { return ModelUnavailableError("m", "p", "overloaded"); },
       "Model 'm' unavailable from provider 'p': overloaded",
       "MODEL_UNAVAILABLE",
       {{"model", "m"}, {"provider", "p"}, {"reason", "overloaded"}}},
      {"transformation",
       [] { return RequestTransformationError("no provider"); },
       "no provider",
       "REQUEST_TRANSFORMATION_ERROR",
       {{"provider", ""}}},
      {"adaptation",
       [] { return ResponseAdaptationError("bad json", "gemini"); },
       "bad json",
       "RESPONSE_ADAPTATION_ERROR",
       {{"provider", "gemini"}}},
      {"streaming with option",
       [] {
         return StreamingError("cut", "r1", {{"chunk", 7}});
       },
       "cut",
       "STREAMING_ERROR",
       {{"request_id", "r1"}, {"chunk", 7}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModelRuntimeError error = c.make();
    EXPECT_STREQ(error.what(), c.message.c_str());
    EXPECT_EQ(error.code(), c.code);
    EXPECT_EQ(error.details(), c.details);  // order matters: own arguments, then options
  }
}

TEST(ModelRuntimeErrors, AreCaughtAsTheFamilyAndAsKorvelErrors) {
  std::function<void()> raisers[] = {
      [] { throw ModelRuntimeError("x"); },
      [] { throw ModelSelectionError("x"); },
      [] { throw NoModelAvailableError("chat"); },
      [] { throw ModelUnavailableError("m", "p"); },
      [] { throw RequestTransformationError("x"); },
      [] { throw ResponseAdaptationError("x"); },
      [] { throw StreamingError("x"); },
  };
  for (const auto& raise : raisers) {
    EXPECT_THROW(raise(), ModelRuntimeError);
    EXPECT_THROW(raise(), errors::KorvelError);
  }
  EXPECT_EQ(host::class_name_of(StreamingError("x")), "StreamingError");
}

TEST(ModelRuntimeErrors, RefuseOptionsNamedLikeAParameter) {
  std::function<void()> attempts[] = {
      [] {
        RequestTransformationError("x", "p", {{"code", "C"}});
      },
      [] {
        RequestTransformationError("x", "p", {{"provider", "q"}});
      },
      [] {
        NoModelAvailableError("chat", 1, {{"message", "m"}});
      },
      [] {
        ModelSelectionError("x", "m", "chat", {{"capability", "c"}});
      },
      [] {
        ModelRuntimeError("x", "C", {{"code", "D"}});
      },
      [] { StreamingError("x", "r", Value::array({1})); },
  };
  for (const auto& attempt : attempts) EXPECT_THROW(attempt(), TypeError);
}

}  // namespace
}  // namespace korvel::runtime::model::contracts
