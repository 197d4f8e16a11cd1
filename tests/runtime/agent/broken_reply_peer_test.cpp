// A chat-completions reply whose choice holds no usable message, or that holds an error object,
// through each loop of the agent runtime against a chat-completions server on loopback: the run
// ends with the provider's error, and nothing is kept as an answer.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/providers/openai_compat.hpp"
#include "korvel/runtime/agent/conversation.hpp"
#include "korvel/runtime/agent/runtime.hpp"
#include "peers/chat_completions_peer.hpp"

namespace korvel::runtime::agent {
namespace {

using korvel::test_support::peers::ChatCompletionsPeer;

std::string reply_with_choice(const std::string& choice) {
  return R"({"id": "x", "object": "chat.completion", "model": "m", "choices": [)" + choice +
         R"(], "usage": {"prompt_tokens": 1, "completion_tokens": 1, "total_tokens": 2}})";
}

struct Outcome {
  AgentResult result;
  std::size_t kept_messages = 0;
};

Outcome run_loop(const std::string& loop, const std::string& body) {
  ChatCompletionsPeer peer{"sk-1"};
  peer.push({.body = body});
  auto conversation = std::make_shared<InMemoryConversationManager>();
  AgentRuntime agents(
      {.conversation = conversation,
       .provider = std::make_shared<providers::OpenAICompatibleProvider>(
           providers::OpenAICompatibleOptions{.api_key = "sk-1", .base_url = peer.base_url()})});
  Outcome outcome;
  outcome.result = async::run(
      agents.execute({.name = loop, .input = "Q", .conversation_id = "c1", .timeout = 10}));
  outcome.kept_messages = async::run(conversation->get_history("c1")).size();
  EXPECT_EQ(peer.requests().size(), 1u);
  return outcome;
}

TEST(BrokenChatReply, EndsEveryLoopWithTheProvidersErrorAndKeepsNoTurn) {
  struct Shape {
    const char* label;
    std::string choice;
    std::string error;
  };
  const std::vector<Shape> shapes = {
      {"message null", R"({"index": 0, "message": null, "finish_reason": "stop"})",
       "'message' must be a dict, got NoneType"},
      {"message a text", R"({"index": 0, "message": "hello", "finish_reason": "stop"})",
       "'message' must be a dict, got str"},
      {"message a list", R"({"index": 0, "message": [], "finish_reason": "stop"})",
       "'message' must be a dict, got list"},
      {"choice null", "null", "'choices[0]' must be a dict, got NoneType"},
      {"content of thinking alone",
       R"({"message": {"role": "assistant", "content": [{"type": "thinking", "thinking": "Hm."}]}})",
       "'content' holds no text part"},
  };
  for (const char* loop : {"tool", "react", "chat"}) {
    for (const auto& shape : shapes) {
      SCOPED_TRACE(std::string(loop) + ": " + shape.label);
      const Outcome outcome = run_loop(loop, reply_with_choice(shape.choice));
      EXPECT_EQ(outcome.result.status, AgentStatus::ERROR);
      EXPECT_EQ(outcome.result.output, shape.error);
      EXPECT_EQ(outcome.kept_messages, 0u);
    }
    // A well-formed message with empty content is an empty answer, not a broken reply.
    SCOPED_TRACE(std::string(loop) + ": empty content");
    const Outcome outcome =
        run_loop(loop, reply_with_choice(R"({"message": {"role": "assistant", "content": ""}})"));
    EXPECT_EQ(outcome.result.status, AgentStatus::COMPLETED);
    EXPECT_EQ(outcome.kept_messages, 2u);
  }
}

// A success status with an error object in place of the answer is a failed call.
TEST(BrokenChatReply, AnErrorObjectEndsEveryLoopWithTheVendorsError) {
  const std::vector<std::pair<std::string, std::string>> replies = {
      {R"({"error": {"message": "upstream overloaded", "type": "server_error", "code": 502}})",
       "OpenAI-compatible request failed: upstream overloaded"},
      {R"({"id": "x", "object": "chat.completion", "error": {"message": "context length exceeded", "code": 400}})",
       "OpenAI-compatible request failed: context length exceeded"},
  };
  for (const char* loop : {"tool", "react", "chat"}) {
    for (const auto& [reply, error] : replies) {
      SCOPED_TRACE(std::string(loop) + ": " + reply);
      const Outcome outcome = run_loop(loop, reply);
      EXPECT_EQ(outcome.result.status, AgentStatus::ERROR);
      EXPECT_EQ(outcome.result.output, error);
      EXPECT_EQ(outcome.kept_messages, 0u);
    }
  }
}

// Content sent as a list of parts answers its text parts; a thinking part is not answer text.
TEST(BrokenChatReply, ContentPartsAnswerTheirTextInEveryLoop) {
  const std::string choice =
      R"({"message": {"role": "assistant", "content": [{"type": "thinking", "thinking": "The )"
      R"(capital."}, {"type": "text", "text": "Paris."}]}, "finish_reason": "stop"})";
  for (const char* loop : {"tool", "react", "chat"}) {
    SCOPED_TRACE(loop);
    const Outcome outcome = run_loop(loop, reply_with_choice(choice));
    EXPECT_EQ(outcome.result.status, AgentStatus::COMPLETED);
    EXPECT_EQ(outcome.result.output, "Paris.");
    EXPECT_EQ(outcome.kept_messages, 2u);
  }
}

}  // namespace
}  // namespace korvel::runtime::agent
