// The tool-calling loop against a chat-completions server on loopback, through the real provider
// and HTTP client.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/providers/openai_compat.hpp"
#include "korvel/runtime/agent/loops/calling/tool.hpp"
#include "korvel/tools/providers.hpp"
#include "korvel/tools/registry.hpp"
#include "korvel/tools/runtime.hpp"
#include "peers/chat_completions_peer.hpp"
#include "runtime/agent/chunks.hpp"
#include "runtime/agent/tool_fakes.hpp"

namespace korvel::runtime::agent::loops::calling {
namespace {

using korvel::test_support::peers::ChatCompletionsPeer;

void script_two_turns(ChatCompletionsPeer& peer) {
  peer.push({.body = R"({"choices": [{"finish_reason": "tool_calls", "message": {
      "role": "assistant", "content": null, "tool_calls": [{"id": "call_1", "type": "function",
      "function": {"name": "lookup", "arguments": "{\"q\": \"korvel\"}"}}]}}],
      "usage": {"prompt_tokens": 9, "completion_tokens": 4, "total_tokens": 13}})"});
  peer.push({.body = R"({"choices": [{"message": {"role": "assistant",
      "content": "korvel is a library"}}],
      "usage": {"prompt_tokens": 20, "completion_tokens": 5, "total_tokens": 25}})"});
}

struct PeerRun {
  ChatCompletionsPeer peer{"sk-1"};
  std::shared_ptr<test::ScriptedTool> lookup =
      std::make_shared<test::ScriptedTool>("lookup", "a C++ library for agents");
  ToolCallingLoop loop{
      std::make_shared<providers::OpenAICompatibleProvider>(
          providers::OpenAICompatibleOptions{.api_key = "sk-1", .base_url = peer.base_url() + "/"}),
      {lookup},
      nullptr,
      nullptr,
      {"*"}};

  // The second request sent the tool's answer back under the model's call id.
  void expect_tool_result_sent() const {
    const auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].json()["tools"][0]["function"]["name"], "lookup");
    const auto messages = requests[1].json()["messages"];
    const auto& tool_message = messages.back();
    EXPECT_EQ(tool_message["role"], "tool");
    EXPECT_EQ(tool_message["tool_call_id"], "call_1");
    EXPECT_EQ(tool_message["content"], "a C++ library for agents");
    EXPECT_EQ(lookup->calls, (std::vector<Value>{Value{{"q", "korvel"}}}));
  }
};

TEST(ToolCallingLoopOverHttp, ExecuteRunsTheModelsToolCall) {
  PeerRun run;
  script_two_turns(run.peer);
  const auto result = async::run(
      run.loop.execute({.name = "tool", .input = "What is korvel?"}, {.conversation_id = "c1"}));
  EXPECT_EQ(result.status, AgentStatus::COMPLETED);
  EXPECT_EQ(result.output, "korvel is a library");
  EXPECT_EQ(result.iterations, 2);
  EXPECT_EQ(result.usage.total_tokens, 38);
  run.expect_tool_result_sent();
}

TEST(ToolCallingLoopOverHttp, StreamHandsOutTheCallThenTheAnswer) {
  PeerRun run;
  script_two_turns(run.peer);
  const auto chunks = async::run(test::drain(
      run.loop.stream({.name = "tool", .input = "What is korvel?"}, {.conversation_id = "c1"})));
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ((*chunks[0].tool_call_delta)["result"], "a C++ library for agents");
  EXPECT_EQ(chunks[1].delta, "korvel is a library");
  EXPECT_EQ(chunks[1].finish_reason, "stop");
  EXPECT_EQ(chunks[1].usage->total_tokens, 38);
  run.expect_tool_result_sent();
}

// A model may write arguments that are no map; the call becomes an error the model is told about,
// and the tool never runs, with or without a tool runtime.
TEST(ToolCallingLoopOverHttp, ArgumentsThatAreNoMapNeverReachTheTool) {
  const std::vector<std::pair<std::string, std::string>> forms = {
      {"[1, 2]", "list"}, {"\"text\"", "str"}, {"3", "int"}, {"null", "NoneType"}};
  for (const bool through_runtime : {false, true}) {
    for (const auto& [arguments, kind] : forms) {
      SCOPED_TRACE(arguments + (through_runtime ? " through the runtime" : " directly"));
      ChatCompletionsPeer peer{"sk-1"};
      peer.push(
          {.body =
               Value{{"choices",
                      {{{"finish_reason", "tool_calls"},
                        {"message",
                         {{"role", "assistant"},
                          {"content", nullptr},
                          {"tool_calls",
                           {{{"id", "call_1"},
                             {"type", "function"},
                             {"function", {{"name", "lookup"}, {"arguments", arguments}}}}}}}}}}}}
                   .dump()});
      peer.push(
          {.body = R"({"choices": [{"message": {"role": "assistant", "content": "done"}}]})"});
      auto lookup = std::make_shared<test::ScriptedTool>("lookup", "answer");
      std::shared_ptr<tools::ToolRuntime> runtime;
      if (through_runtime) {
        auto registry = std::make_shared<tools::ToolRegistry>();
        registry->register_("lookup", {.name = "ScriptedTool", .make = [lookup] {
                                         return std::shared_ptr<tools::Tool>(lookup);
                                       }});
        runtime = std::make_shared<tools::ToolRuntime>();
        runtime->provider_registry().register_(std::make_shared<tools::RegistryProvider>(registry));
      }
      ToolCallingLoop loop{
          std::make_shared<providers::OpenAICompatibleProvider>(providers::OpenAICompatibleOptions{
              .api_key = "sk-1", .base_url = peer.base_url() + "/"}),
          {lookup},
          nullptr,
          runtime,
          {"*"}};
      const auto result = async::run(loop.execute({.name = "tool", .input = "Q"}, {}));
      EXPECT_TRUE(lookup->calls.empty());
      ASSERT_EQ(result.calls.size(), 1u);
      EXPECT_FALSE(result.calls[0].success);
      const std::string told =
          "Error: tool arguments must be a map of names to values, got " + kind;
      EXPECT_EQ(result.calls[0].result, told);
      const auto requests = peer.requests();
      ASSERT_EQ(requests.size(), 2u);
      EXPECT_EQ(requests[1].json()["messages"].back()["content"], told);
      EXPECT_EQ(result.output, "done");
    }
  }
}

}  // namespace
}  // namespace korvel::runtime::agent::loops::calling
