#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvel/logging/capture.hpp"
#include "korvel/prompt/builder.hpp"
#include "korvel/prompt/formatter.hpp"
#include "korvel/prompt/optimizer.hpp"

namespace korvel::prompt {
namespace {

using core::Message;

std::vector<std::string> contents(const std::vector<Message>& messages) {
  std::vector<std::string> out;
  for (const auto& message : messages) out.push_back(message.role + "|" + message.content);
  return out;
}

TEST(PromptBuilder, WritesTheSystemSectionsThenHistoryThenInput) {
  EXPECT_EQ(contents(PromptBuilder().build({})),
            (std::vector<std::string>{"system|You are a helpful assistant."}));

  context::AIContext full{
      .memory = {.entries = {memory::MemoryRecord{.id = "m1", .content = "likes tea"}}},
      .knowledge = {.documents = {{{"title", "A"}, {"page", 2}}, "plain text"}},
      .tools = {.results = {{{"n", 1}}}},
      .conversation = {.messages = {{{"role", "assistant"}, {"content", "earlier"}}, {}}},
      .user_input = "Hi"};
  EXPECT_EQ(contents(PromptBuilder("Be brief.").build(full)),
            (std::vector<std::string>{
                "system|Be brief.\n\nRelevant memory:\n[m1] (fact) likes tea\n\n"
                "Knowledge:\n{'title': 'A', 'page': 2}\nplain text\n\nTool results:\n{'n': 1}",
                "assistant|earlier", "user|", "user|Hi"}));

  context::AIContext empty_memory_text{
      .memory = {.entries = {memory::MemoryRecord{}}, .summaries = {"s"}}};
  EXPECT_EQ(PromptBuilder("").build(empty_memory_text)[0].content,
            "\n\nRelevant memory:\n[] (fact) ");
  EXPECT_EQ(PromptBuilder().build({.memory = {.summaries = {"s"}}})[0].content,
            "You are a helpful assistant.");
}

TEST(PromptBuilder, DebugRecordCountsWhatWasBuilt) {
  logging::LogCapture capture(logging::Level::DEBUG);
  PromptBuilder(std::string("x"), true).build({.user_input = "\u00e9\u00e9\u00e9"});
  PromptBuilder().build({.user_input = "quiet"});
  ASSERT_EQ(capture.events().size(), 1u);
  const auto event = capture.events()[0];
  EXPECT_EQ(event.logger_name, "prompt.builder");
  EXPECT_EQ(event.event, "prompt_built");
  EXPECT_EQ(event.fields["messages_count"], 2);
  EXPECT_EQ(event.fields["user_input_len"], 3);
  EXPECT_EQ(event.fields["knowledge_docs"], 0);
  EXPECT_TRUE(event.fields["latency_ms"].is_number_float());
}

TEST(PromptFormatter, ShapesMessagesForEachVendorStyle) {
  std::vector<Message> messages = {{.role = "system", .content = "S"},
                                   {.role = "user", .content = "U"},
                                   {.role = "assistant", .content = "", .metadata = {{"k", 1}}},
                                   {.role = "System", .content = "X"}};
  struct Case {
    std::string provider;
    std::vector<Value> entries;
  };
  const Case cases[] = {
      {"gemini",
       {{{"role", "user"}, {"parts", {{{"text", "S"}}}}},
        {{"role", "user"}, {"parts", {{{"text", "U"}}}}},
        {{"role", "model"}, {"parts", {{{"text", ""}}}}},
        {{"role", "model"}, {"parts", {{{"text", "X"}}}}}}},
      {"anthropic",
       {{{"role", "user"}, {"content", "S"}},
        {{"role", "user"}, {"content", "U"}},
        {{"role", "assistant"}, {"content", ""}},
        {{"role", "System"}, {"content", "X"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.provider);
    EXPECT_EQ(PromptFormatter(c.provider).format(messages), c.entries);
  }
  for (const std::string provider : {"openai", "Gemini", " anthropic", ""}) {
    SCOPED_TRACE(provider);
    auto entries = PromptFormatter(provider).format(messages);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0], (Value{{"role", "system"}, {"content", "S"}}));
    EXPECT_EQ(entries[2], (Value{{"role", "assistant"}, {"content", ""}}));
  }
}

TEST(PromptOptimizer, DropsEmptyAndRepeatedMessagesAndCollapsesWhiteSpace) {
  std::vector<Message> messages = {
      {.role = "user", .content = "Hello", .metadata = {{"k", 1}}},
      {.role = "user", .content = " Hello \n", .metadata = {{"k", 2}}},
      {.role = "user", .content = " \t\n\u00a0"},
      {.role = "assistant", .content = "Hello"},
      {.role = "user", .content = "a  b"},
      {.role = "user", .content = "a b"},
      {.role = "user", .content = "  line one\n\n  line two\t"},
      {.role = "user", .content = "\u200b"},
  };
  logging::LogCapture capture(logging::Level::DEBUG);
  auto kept = PromptOptimizer(true).optimize(messages);
  EXPECT_EQ(contents(kept),
            (std::vector<std::string>{"user|Hello", "assistant|Hello", "user|a b", "user|a b",
                                      "user|line one line two", "user|\u200b"}));
  EXPECT_EQ(kept[0].metadata, (Value{{"k", 1}}));
  ASSERT_EQ(capture.events().size(), 1u);
  EXPECT_EQ(capture.events()[0].event, "prompt_optimized");
  EXPECT_EQ(capture.events()[0].fields["removed"], 2);
  EXPECT_EQ(PromptOptimizer().optimize(messages), kept);
}

}  // namespace
}  // namespace korvel::prompt
