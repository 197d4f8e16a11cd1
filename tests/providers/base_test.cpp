#include "korvel/providers/base.hpp"

#include <gtest/gtest.h>

#include "korvel/async/run.hpp"
#include "korvel/host/errors.hpp"
#include "providers/fake_provider.hpp"

namespace korvel::providers {
namespace {

using async::run;
using test::FakeProvider;

TEST(LLMProvider, ConversationJoinsContentsAndPassesOptionsToComplete) {
  FakeProvider provider;
  EXPECT_EQ(run(provider.conversation(std::vector<core::Message>{{.role = "system", .content = "a"},
                                                                 {.role = "user", .content = "b"}},
                                      Value{{"temperature", 0.5}})),
            "fake:a\nb");
  EXPECT_EQ(run(provider.conversation(MessageList{})), "fake:");
  EXPECT_EQ(provider.calls, (std::vector<std::string>{"complete:a\nb", "complete:"}));
  EXPECT_EQ(provider.options_seen[0], (Value{{"temperature", 0.5}}));
}

TEST(LLMProvider, DefaultChatAnswersAsPlainTextWithoutToolsFormatOrImages) {
  FakeProvider provider;
  ProviderResponse answer = run(provider.chat(
      std::vector<core::Message>{{.role = "user", .content = "hi"}},
      {.tools = std::vector<Value>{}, .tool_choice = "required", .images = std::vector<Value>{}},
      Value{{"temperature", 0.1}}));
  EXPECT_EQ(answer, (ProviderResponse{.text = "fake:hi", .tool_calls = std::nullopt, .usage = {}}));
  EXPECT_EQ(provider.options_seen.back(), (Value{{"temperature", 0.1}}));
}

TEST(LLMProvider, DefaultChatRefusesToolsStructuredOutputAndImages) {
  const std::vector<ChatParameters> refused = {
      {.tools = std::vector<Value>{{{"name", "t"}}}},
      {.response_format = Value{{"type", "object"}}},
      {.images = std::vector<Value>{{{"data", "AA=="}}}},
  };
  for (const ChatParameters& parameters : refused) {
    FakeProvider provider;
    try {
      run(provider.chat(MessageList{}, parameters));
      FAIL() << "expected NotImplementedError";
    } catch (const NotImplementedError& error) {
      EXPECT_STREQ(error.what(),
                   "FakeProvider does not support tools, structured output, or images; override "
                   "chat() for native support.");
    }
    EXPECT_TRUE(provider.calls.empty());
  }
}

TEST(LLMProvider, OptionsRepeatingAParameterNameAreRefused) {
  EXPECT_THROW(CompleteOptions(Value{{"prompt", "x"}}), TypeError);
  EXPECT_THROW(ChatOptions(Value{{"tools", Value::array()}}), TypeError);
}

TEST(LLMProvider, BatchEmbedsOneTextAfterAnotherAndStopsAtTheFirstFailure) {
  FakeProvider provider;
  EXPECT_TRUE(run(provider.batch({})).empty());
  EXPECT_EQ(run(provider.batch({"a", "bb", "ccc"})), (std::vector<Embedding>{{1.0}, {2.0}, {3.0}}));

  FakeProvider failing;
  int embedded = 0;
  failing.fail_with = [&embedded] {
    if (++embedded == 2) throw RuntimeError("second fails");
  };
  EXPECT_THROW(run(failing.batch({"a", "b", "c"})), RuntimeError);
  EXPECT_EQ(failing.calls, (std::vector<std::string>{"embed:a", "embed:b"}));
}

}  // namespace
}  // namespace korvel::providers
