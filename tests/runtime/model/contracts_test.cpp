#include "korvel/runtime/model/contracts.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "korvel/host/validated.hpp"

namespace korvel::runtime::model::contracts {
namespace {

TEST(ModelContractEnums, UseLowerCaseMemberNamesAsTextInDeclarationOrder) {
  EXPECT_EQ(host::to_string(FinishReason::TOOL_CALLS), "tool_calls");
  EXPECT_EQ(host::to_string(ModelCapability::IMAGE_GENERATION), "image_generation");
  EXPECT_EQ(host::to_string(PricingModel::PER_REQUEST), "per_request");
  EXPECT_EQ(host::to_string(MessageRole::TOOL), "tool");
  EXPECT_EQ(host::parse<FinishReason>("cancelled"), FinishReason::CANCELLED);
  for (std::string text : {"CHAT", "Chat", "chat ", ""}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(host::parse<ModelCapability>(text), ValueError);
  }
  EXPECT_THROW(host::parse<FinishReason>("canceled"), ValueError);
  EXPECT_EQ(host::parse<ModelCapability>("tokenizer"), ModelCapability::TOKENIZER);
}

TEST(CapabilityName, KeepsTextThatNamesNoMemberAndComparesByText) {
  CapabilityName member = ModelCapability::CHAT;
  CapabilityName text = "chat";
  CapabilityName custom = "CHAT";
  EXPECT_EQ(member.member(), ModelCapability::CHAT);
  EXPECT_EQ(text.member(), ModelCapability::CHAT);
  EXPECT_EQ(member, text);
  EXPECT_EQ(custom.member(), std::nullopt);
  EXPECT_EQ(custom.text(), "CHAT");
  EXPECT_FALSE(custom == member);
  EXPECT_TRUE(CapabilityName().empty());
}

TEST(ModelResponse, TextIsTheContentOrEmpty) {
  ModelResponse response{.request_id = "r"};
  EXPECT_EQ(response.text(), "");
  response.content = "";
  EXPECT_EQ(response.text(), "");
  response.content = "Paris";
  EXPECT_EQ(response.text(), "Paris");
}

TEST(ModelContractRecords, DefaultsThatDifferBetweenResponsesAndChunks) {
  ModelResponse response{.request_id = "r"};
  EXPECT_EQ(response.finish_reason, FinishReason::UNKNOWN);
  EXPECT_TRUE(response.capability.empty());
  EXPECT_EQ(response.tool_calls, std::nullopt);  // null, not an empty list
  EXPECT_EQ(response.usage, TokenUsage{});
  EXPECT_EQ(response.cost, (CostInfo{.currency = "USD"}));

  ModelStreamChunk chunk{.request_id = "r", .chunk_index = 0, .delta = "x"};
  EXPECT_EQ(chunk.usage, std::nullopt);
  EXPECT_EQ(chunk.finish_reason, std::nullopt);
  EXPECT_EQ(chunk.model, std::nullopt);

  ModelRequest request{.request_id = "r"};
  EXPECT_EQ(request.priority, 100);
  EXPECT_TRUE(std::holds_alternative<std::nullptr_t>(request.input));
  request.input = std::vector<std::string>{"a", "b"};
  request.capability = "custom";
  EXPECT_EQ(request.capability.text(), "custom");

  ChatMessage message{.role = MessageRole::USER};
  EXPECT_TRUE(std::holds_alternative<std::nullptr_t>(message.content));
  EXPECT_TRUE(message.tool_calls.empty());
  EXPECT_EQ(message.tool_def, std::nullopt);
}

TEST(ModelContractRecords, TextFormNamesEveryField) {
  EXPECT_EQ(host::record_repr(TokenUsage{.prompt_tokens = 3}),
            "TokenUsage(prompt_tokens=3, completion_tokens=0, total_tokens=0, "
            "prompt_tokens_details=None, completion_tokens_details=None)");
  ContentPart part{.type = "text", .text = "hi"};
  EXPECT_EQ(host::record_repr(part),
            "ContentPart(type='text', text='hi', image_url=None, image_file=None, audio=None)");
}

TEST(ModelContractRecords, ContentInputAndCapabilityRoundTripThroughValues) {
  ModelRequest request{
      .request_id = "r",
      .capability = ModelCapability::VISION,
      .messages =
          std::vector<ChatMessage>{
              {.role = MessageRole::SYSTEM, .content = "Be brief."},
              {.role = MessageRole::USER,
               .content =
                   std::vector<ContentPart>{
                       {.type = "text", .text = "What is this?"},
                       {.type = "image_url", .image_url = ImageUrl{.url = "https://x/y.png"}}}},
              {.role = MessageRole::ASSISTANT}},
      .input = std::vector<std::string>{"a", "b"}};
  host::Value value = host::to_value(request);
  EXPECT_EQ(value["capability"], "vision");
  EXPECT_EQ(value["messages"][0]["content"], "Be brief.");
  EXPECT_TRUE(value["messages"][1]["content"].is_array());
  EXPECT_TRUE(value["messages"][2]["content"].is_null());
  EXPECT_EQ(host::from_value<ModelRequest>(value), request);

  EXPECT_EQ(host::from_value<ModelRequest>(host::Value{{"capability", "custom"}}).capability.text(),
            "custom");
  EXPECT_THROW(host::from_value<ModelRequest>(host::Value{{"input", 3}}), TypeError);
  EXPECT_EQ(host::repr_of(request.capability), "<ModelCapability.VISION: 'vision'>");
  EXPECT_EQ(host::repr_of(CapabilityName("custom")), "'custom'");
}

TEST(ModelContractRecords, ContentPartsDecodeUnderTheCallersPolicy) {
  const host::Value message = {
      {"role", "user"},
      {"content", {{{"type", "text"}, {"text", "a"}, {"extra", 1}}, {{"type", "text"}}}}};
  EXPECT_THROW(host::from_value<ChatMessage>(message), ValueError);
  const auto dropped = host::from_value<ChatMessage>(message, host::UnknownKeys::drop);
  ASSERT_TRUE(std::holds_alternative<std::vector<ContentPart>>(dropped.content));
  EXPECT_EQ(std::get<std::vector<ContentPart>>(dropped.content).size(), 2u);

  // Validating reports every bad part, each at its own path.
  const host::Value bad_parts = {{"role", "user"},
                                 {"content", {{{"type", 1}}, {{"type", "text"}, {"text", 2}}}}};
  try {
    (void)host::validate<ChatMessage>(bad_parts);
    ADD_FAILURE() << "expected ValidationError";
  } catch (const host::ValidationError& e) {
    ASSERT_EQ(e.errors().size(), 2u);
    EXPECT_EQ(e.errors()[0].text(), "content[0].type: expected str, got int");
    EXPECT_EQ(e.errors()[1].text(), "content[1].text: expected str, got int");
  }
}

}  // namespace
}  // namespace korvel::runtime::model::contracts
