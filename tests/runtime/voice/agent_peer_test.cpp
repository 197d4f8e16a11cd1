// Voice turns answered by the real agent runtime: its "chat" loop streaming from, and its "tool"
// loop calling, the chat-completions peer through the real provider and HTTP client, or a host's
// model.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "korvel/providers/openai_compat.hpp"
#include "korvel/runtime/agent/runtime.hpp"
#include "peers/chat_completions_peer.hpp"
#include "runtime/agent/tool_fakes.hpp"
#include "runtime/voice/voice_support.hpp"
#include "support/own_cancellation.hpp"

namespace korvel::runtime::voice {
namespace {

using namespace test;  // NOLINT(google-build-using-namespace)
using test_support::peers::ChatCompletionsPeer;
using test_support::peers::ScriptedReply;
using Strings = std::vector<std::string>;

std::string sse_delta(const std::string& text) {
  return "data: " + Value{{"choices", {{{"delta", {{"content", text}}}}}}}.dump() + "\n\n";
}

const std::string REFUSED =
    "HttpStatusError: HTTP status 500 from <peer>/v1/chat/completions\n"
    "Response: {\"error\": {\"message\": \"boom\"}}";

const std::string STOP = "data: {\"choices\": [{\"delta\": {}, \"finish_reason\": \"stop\"}]}\n\n";

struct PeerAgents {
  ChatCompletionsPeer peer{"sk-1"};
  std::shared_ptr<agent::test::ScriptedTool> lamp =
      std::make_shared<agent::test::ScriptedTool>("lamp", "the lamp is on");
  std::shared_ptr<agent::AgentRuntime> agents =
      std::make_shared<agent::AgentRuntime>(agent::AgentRuntimeOptions{
          .provider = std::make_shared<providers::OpenAICompatibleProvider>(
              providers::OpenAICompatibleOptions{.api_key = "sk-1", .base_url = peer.base_url()}),
          .tools = {lamp},
          .permissions = {"*"}});
};

TEST(VoiceTurnOverPeer, ChunksAndEventsPerAnswer) {
  struct Case {
    const char* name;
    std::string agent_name;
    std::vector<ScriptedReply> replies;
    Strings chunks;
    std::string last_event;
  };
  const std::vector<Case> cases = {
      {"chat deltas, cut into sentences",
       "chat",
       {{.content_type = "text/event-stream",
         .chunks = {sse_delta("The radio "), sse_delta("is on now. "), sse_delta("Enjoy it."), STOP,
                    "data: [DONE]\n\n"}}},
       {"state:transcribing", "transcript:turn on the radio", "state:thinking", "delta:The radio ",
        "delta:is on now. ", "state:speaking", "audio:The radio is on now.", "delta:Enjoy it.",
        "audio:Enjoy it.", "state:finished/stop"},
       "voice.turn.completed"},
      {"a stream the server breaks off",
       "chat",
       {{.content_type = "text/event-stream",
         .chunks = {sse_delta("The radio is on now. "),
                    "data: {\"error\": {\"message\": \"server overloaded\"}}\n\n"}}},
       {"state:transcribing", "transcript:turn on the radio", "state:thinking",
        "delta:The radio is on now. ", "state:speaking", "audio:The radio is on now.",
        "delta:ProviderError: OpenAI-compatible stream failed: server overloaded",
        "state:error/error/ProviderError: OpenAI-compatible stream failed: server overloaded"},
       "voice.turn.failed"},
      {"a refused request",
       "chat",
       {{.status = 500, .body = R"({"error": {"message": "boom"}})"}},
       {"state:transcribing", "transcript:turn on the radio", "state:thinking", "delta:" + REFUSED,
        "state:error/error/" + REFUSED},
       "voice.turn.failed"},
      {"a tool call, then the answer",
       "tool",
       {{.body = R"({"choices": [{"finish_reason": "tool_calls", "message": {"role": "assistant",
            "content": null, "tool_calls": [{"id": "call_1", "type": "function",
            "function": {"name": "lamp", "arguments": "{}"}}]}}]})"},
        {.body = R"({"choices": [{"message": {"role": "assistant",
            "content": "The lamp is on for you now."}}]})"}},
       {"state:transcribing", "transcript:turn on the radio", "state:thinking", "tool",
        "delta:The lamp is on for you now.", "state:speaking", "audio:The lamp is on for you now.",
        "state:finished/stop"},
       "voice.turn.completed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PeerAgents run;
    for (const ScriptedReply& reply : c.replies) run.peer.push(reply);
    auto stt = std::make_shared<FixedRecogniser>("turn on the radio");
    auto tts = std::make_shared<EchoSpeaker>();
    EventLog log;
    VoiceRuntime voice(run.agents, {.events = log.bus, .min_sentence_chars = 5});
    Strings chunks = async::run(read_all(
        voice.turn({.audio = "wav", .agent_name = c.agent_name}, {.stt = stt, .tts = tts})));
    // Error texts name the peer's origin, which changes from run to run.
    for (std::string& chunk : chunks) {
      if (const auto at = chunk.find(run.peer.origin()); at != std::string::npos) {
        chunk.replace(at, run.peer.origin().size(), "<peer>");
      }
    }
    EXPECT_EQ(chunks, c.chunks);
    ASSERT_FALSE(log.names().empty());
    EXPECT_EQ(log.names().back(), c.last_event);
    EXPECT_EQ(run.peer.requests().size(), c.replies.size());
  }
}

// A host's model whose stream says a sentence, then stops a worker of its own and awaits it.
class ModelStoppingItsWorker : public providers::LLMProvider {
 protected:
  async::Task<std::string> do_complete(std::string, providers::CompleteOptions) override {
    co_return "";
  }
  async::Generator<std::string> do_stream(std::string, providers::StreamOptions) override {
    co_yield std::string("Working on it. ");
    co_await test_support::stop_own_worker();
    co_yield std::string("Done.");
  }
  async::Task<providers::Embedding> do_embed(std::string) override { co_return {}; }
};

// The agent runtime's answer cut by its model's own CancelledError, while nobody cancelled the
// turn, fails the turn: it is never reported finished.
TEST(VoiceTurnOverPeer, AnAnswerCutByItsModelsOwnCancelledErrorFailsTheTurn) {
  auto agents = std::make_shared<agent::AgentRuntime>(
      agent::AgentRuntimeOptions{.provider = std::make_shared<ModelStoppingItsWorker>()});
  auto stt = std::make_shared<FixedRecogniser>("drain the pool");
  EventLog log;
  VoiceRuntime voice(agents, {.events = log.bus});
  const Strings chunks = async::run(read_all(voice.turn({.audio = "wav"}, {.stt = stt})));
  ASSERT_GE(chunks.size(), 5u);
  EXPECT_EQ(chunks[3], "delta:Working on it. ");
  EXPECT_TRUE(chunks.back().starts_with("state:error/error/")) << chunks.back();
  ASSERT_FALSE(log.names().empty());
  EXPECT_EQ(log.names().back(), "voice.turn.failed");
}

TEST(VoiceTurnOverPeer, ASessionKeepsItsConversationWithTheAgent) {
  PeerAgents run;
  for (const char* answer : {"It is on.", "It is off.", "Hello."}) {
    run.peer.push({.content_type = "text/event-stream",
                   .chunks = {sse_delta(answer), STOP, "data: [DONE]\n\n"}});
  }
  auto stt = std::make_shared<FixedRecogniser>("turn on the radio");
  VoiceRuntime voice(run.agents);
  async::run(read_all(voice.session("kitchen")->turn({.audio = "a"}, {.stt = stt})));
  stt->text = "turn it off";
  async::run(read_all(voice.session("kitchen")->turn({.audio = "a"}, {.stt = stt})));
  stt->text = "hi";
  async::run(read_all(voice.session("hall")->turn({.audio = "a"}, {.stt = stt})));
  const auto requests = run.peer.requests();
  ASSERT_EQ(requests.size(), 3u);
  const auto sent = [&](std::size_t i) {
    return requests[i].json()["messages"].back()["content"].get<std::string>();
  };
  EXPECT_EQ(sent(0), "turn on the radio");
  EXPECT_EQ(sent(1), "user: turn on the radio\nassistant: It is on.\nuser: turn it off");
  EXPECT_EQ(sent(2), "hi");
}

}  // namespace
}  // namespace korvel::runtime::voice
