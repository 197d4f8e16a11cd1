#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/runtime/model/tokens/default.hpp"
#include "korvel/runtime/model/tokens/tracker.hpp"

namespace korvel::runtime::model::tokens {
namespace {

using contracts::ChatMessage;
using contracts::ContentPart;
using contracts::MessageRole;

ChatMessage text_message(std::string text) {
  return ChatMessage{.role = MessageRole::USER, .content = std::move(text)};
}

ChatMessage parts_message(std::vector<ContentPart> parts) {
  return ChatMessage{.role = MessageRole::USER, .content = std::move(parts)};
}

TEST(DefaultTokenCounter, CountsOneTokenPerFourCodePointsAndAtLeastOne) {
  DefaultTokenCounter counter;
  struct Case {
    std::string text;
    std::int64_t tokens;
  } cases[] = {
      {"", 1},
      {"abc", 1},
      {"abcdefg", 1},
      {"abcdefgh", 2},
      {"abcdefghijkl", 3},
      {"äöüß", 1},                           // characters, not bytes
      {"abc\xff\xfe\xfdxyz", 2},             // a stray byte counts as one
      {"ab\xed\xa0\x80\xed\xa0\x80xyz", 1},  // lone surrogates from JSON
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(counter.count_tokens(c.text, "m"), c.tokens);
  }
  EXPECT_EQ(counter.count_tokens_batch({"", "abcdefgh"}, "m"), (std::vector<std::int64_t>{1, 2}));
  EXPECT_TRUE(counter.count_tokens_batch({}, "m").empty());
}

TEST(DefaultTokenCounter, CountsOnlyTheTextsOfAConversation) {
  DefaultTokenCounter counter;
  struct Case {
    std::string name;
    std::vector<ChatMessage> messages;
    std::int64_t tokens;
  } cases[] = {
      {"text, empty, null",
       {text_message("hello world"), text_message(""), ChatMessage{.role = MessageRole::TOOL}},
       2},
      {"no messages", {}, 0},
      {"parts",
       {parts_message({{.type = "text", .text = "hi"},
                       {.type = "image_url", .image_url = contracts::ImageUrl{.url = "u"}},
                       {.type = "text", .text = "abcdefgh"}})},
       3},
      {"no parts", {parts_message({})}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(counter.count_tokens(c.messages, "m"), c.tokens);
  }
}

TEST(TokenUsageTracker, EstimatesForProvidersWithoutACounter) {
  TokenUsageTracker tracker;
  auto input = [&](std::vector<ChatMessage> messages) {
    return async::run(tracker.count_input_tokens(std::move(messages), "m", "p"));
  };
  EXPECT_EQ(async::run(tracker.count_output_tokens("", "m", "p")), 1);
  EXPECT_EQ(input({text_message("ab")}), 0);  // no minimum on the input side
  EXPECT_EQ(input({text_message("abcdefgh"), text_message("abc")}), 2);
  EXPECT_EQ(input({}), 0);
  // A content of parts is measured in its printed form.
  std::vector<ContentPart> parts = {{.type = "text", .text = "hi"}};
  EXPECT_EQ(input({parts_message(parts)}),
            static_cast<std::int64_t>(host::repr_of(parts).size()) / 4);
}

TEST(TokenUsageTracker, UsesTheCounterFiledUnderTheExactProviderName) {
  auto counters = std::make_shared<CounterMap>(
      CounterMap{{"default", std::make_shared<DefaultTokenCounter>()}});
  TokenUsageTracker tracker(counters);
  std::vector<ChatMessage> short_message = {text_message("ab")};
  EXPECT_EQ(async::run(tracker.count_input_tokens(short_message, "m", "default")), 1);
  EXPECT_EQ(async::run(tracker.count_input_tokens(short_message, "m", "Default")), 0);

  (*counters)["later"] = std::make_shared<DefaultTokenCounter>();  // shared map: seen
  EXPECT_EQ(async::run(tracker.count_input_tokens(short_message, "m", "later")), 1);

  auto empty = std::make_shared<CounterMap>();
  TokenUsageTracker own(empty);
  (*empty)["later"] = std::make_shared<DefaultTokenCounter>();  // empty at construction: unseen
  EXPECT_EQ(async::run(own.count_input_tokens(short_message, "m", "later")), 0);
}

TEST(TokenUsageTracker, ACounterErrorPropagates) {
  struct Failing : DefaultTokenCounter {
    std::string_view provider_name() const override { return "broken"; }
    std::int64_t count_tokens(std::string_view, std::string_view) const override {
      throw RuntimeError("tokenizer missing");
    }
    std::int64_t count_tokens(const std::vector<ChatMessage>&, std::string_view) const override {
      throw RuntimeError("tokenizer missing");
    }
  };
  TokenUsageTracker tracker;
  tracker.register_counter(std::make_shared<Failing>());
  EXPECT_THROW(async::run(tracker.count_input_tokens({text_message("x")}, "m", "broken")),
               RuntimeError);
  EXPECT_THROW(async::run(tracker.count_output_tokens("x", "m", "broken")), RuntimeError);
}

}  // namespace
}  // namespace korvel::runtime::model::tokens
