// One spoken turn end to end: espeak-ng says "turn on the radio"; a voice session sends it
// through the HTTP speech adapters to the speech peer (pocketsphinx hears it), the real agent
// runtime's "chat" loop streams a two-sentence answer from the chat-completions peer, and each
// sentence comes back as WAV speech (espeak-ng behind the peer) that the recogniser reads again.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/providers/openai_compat.hpp"
#include "korvel/runtime/agent/runtime.hpp"
#include "korvel/runtime/voice/voice.hpp"
#include "korvel/speech/openai.hpp"
#include "korvel/speech/vad.hpp"
#include "peers/chat_completions_peer.hpp"
#include "peers/speech_peer.hpp"
#include "support/local_speech.hpp"

namespace korvel::runtime::voice {
namespace {

namespace local = test_support::local_speech;
using test_support::peers::ChatCompletionsPeer;
using test_support::peers::SpeechPeer;

const std::string GRAMMAR =
    "#JSGF V1.0;\ngrammar kitchen;\n"
    "public <utterance> = turn (on | off) the radio | the radio is (on | off) now"
    " | enjoy the music;\n";

std::string sse_delta(const std::string& text) {
  return "data: " + korvel::Value{{"choices", {{{"delta", {{"content", text}}}}}}}.dump() + "\n\n";
}

async::Task<std::vector<VoiceChunk>> read_chunks(async::Generator<VoiceChunk> chunks) {
  std::vector<VoiceChunk> out;
  while (std::optional<VoiceChunk> chunk = co_await chunks.next()) out.push_back(*chunk);
  co_return out;
}

bool holds_speech(const local::Pcm& audio) {
  const speech::EnergyVAD vad(0.02);
  const std::size_t frame = static_cast<std::size_t>(audio.sample_rate) / 50;  // 20 ms
  for (std::size_t at = 0; at + frame <= audio.samples.size(); at += frame) {
    if (vad.is_speech(
            std::string_view(reinterpret_cast<const char*>(&audio.samples[at]), frame * 2))) {
      return true;
    }
  }
  return false;
}

TEST(SpokenTurn, TurnOnTheRadio) {
  auto recogniser = std::make_shared<local::Recogniser>(GRAMMAR);
  SpeechPeer speech_peer("sk-speech", local::peer_engines(recogniser));
  ChatCompletionsPeer chat_peer("sk-chat");
  chat_peer.push(
      {.content_type = "text/event-stream",
       .chunks = {sse_delta("The radio "), sse_delta("is on now. Enjoy"), sse_delta(" the "),
                  sse_delta("music."),
                  "data: {\"choices\": [{\"delta\": {}, \"finish_reason\": \"stop\"}]}\n\n",
                  "data: [DONE]\n\n"}});
  auto agents = std::make_shared<agent::AgentRuntime>(agent::AgentRuntimeOptions{
      .provider =
          std::make_shared<providers::OpenAICompatibleProvider>(providers::OpenAICompatibleOptions{
              .api_key = "sk-chat", .base_url = chat_peer.base_url()})});
  VoiceRuntime voices(agents);
  const Value endpoint{{"api_key", "sk-speech"}, {"base_url", speech_peer.base_url()}};
  Value speech_options = endpoint;
  speech_options.update(Value{{"response_format", "wav"}});
  SessionTurnOptions providers{.stt = speech::OpenAISpeechToText::from_options(endpoint),
                               .tts = speech::OpenAITextToSpeech::from_options(speech_options)};

  const std::string request = local::to_wav(local::speak("turn on the radio"));
  std::shared_ptr<VoiceSession> session = voices.session("kitchen");
  const std::vector<VoiceChunk> chunks =
      async::run(read_chunks(session->turn({.audio = request}, providers)));

  std::vector<std::string> kinds;
  std::vector<const VoiceChunk*> audio;
  std::string answer;
  for (const VoiceChunk& chunk : chunks) {
    kinds.push_back(host::to_string(chunk.kind) +
                    (chunk.state ? ":" + host::to_string(*chunk.state) : std::string()));
    if (chunk.kind == VoiceChunkKind::AUDIO) audio.push_back(&chunk);
    if (chunk.kind == VoiceChunkKind::AGENT_DELTA) answer += chunk.text;
  }
  EXPECT_EQ(kinds,
            (std::vector<std::string>{"state:transcribing", "transcript", "state:thinking",
                                      "agent_delta", "agent_delta", "state:speaking", "audio",
                                      "agent_delta", "agent_delta", "audio", "state:finished"}));
  EXPECT_EQ(chunks[1].text, "turn on the radio");
  EXPECT_EQ(chunks[1].metadata, (Value{{"language", "english"}}));
  EXPECT_EQ(answer, "The radio is on now. Enjoy the music.");
  EXPECT_EQ(chunks.back().finish_reason, "stop");
  EXPECT_EQ(session->state(), VoiceTurnState::FINISHED);

  ASSERT_EQ(audio.size(), 2u);
  EXPECT_EQ(audio[0]->text, "The radio is on now.");
  EXPECT_EQ(audio[1]->text, "Enjoy the music.");
  const std::vector<std::string> heard_back = {"the radio is on now", "enjoy the music"};
  for (std::size_t i = 0; i < audio.size(); ++i) {
    SCOPED_TRACE(audio[i]->text);
    EXPECT_EQ(audio[i]->media_type, "audio/wav");
    const local::Pcm spoken = local::from_wav(*audio[i]->audio);
    EXPECT_TRUE(holds_speech(spoken));
    EXPECT_EQ(recogniser->hear(spoken), heard_back[i]);
  }

  // The agent was asked what was heard, as a streamed chat.
  const auto asked = chat_peer.requests();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].json()["messages"],
            korvel::Value::parse(R"([{"role": "user", "content": "turn on the radio"}])"));
  EXPECT_EQ(asked[0].json()["stream"], true);
  // One upload, then one speech request per sentence.
  const auto spoken = speech_peer.requests();
  ASSERT_EQ(spoken.size(), 3u);
  EXPECT_EQ(spoken[0].parts.back().content, request);
  EXPECT_EQ(spoken[1].json()["input"], "The radio is on now.");
  EXPECT_EQ(spoken[2].json()["input"], "Enjoy the music.");
}

}  // namespace
}  // namespace korvel::runtime::voice
