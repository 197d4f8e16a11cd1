// The real engines behind the provider interfaces, used directly and behind the speech peer
// through the HTTP adapters.
#include "support/local_speech.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/infrastructure/http/errors.hpp"
#include "korvel/speech/openai.hpp"
#include "korvel/speech/vad.hpp"
#include "peers/speech_peer.hpp"

namespace korvel::speech {
namespace {

namespace local = test_support::local_speech;
using test_support::peers::SpeechPeer;

const std::string GRAMMAR =
    "#JSGF V1.0;\ngrammar home;\n"
    "public <utterance> = (turn on | turn off) the (radio | lights) | the lights are (on | off);\n";

// The share of 20 ms frames the energy detector calls speech.
double speech_share(const local::Pcm& audio) {
  const std::size_t frame = static_cast<std::size_t>(audio.sample_rate) / 50;
  const EnergyVAD vad(0.02);
  std::size_t frames = 0;
  std::size_t voiced = 0;
  for (std::size_t at = 0; at + frame <= audio.samples.size(); at += frame, ++frames) {
    const std::string_view bytes(reinterpret_cast<const char*>(audio.samples.data() + at),
                                 frame * 2);
    if (vad.is_speech(bytes)) ++voiced;
  }
  return frames == 0 ? 0.0 : double(voiced) / double(frames);
}

async::Task<TranscriptionResult> say_and_hear(std::shared_ptr<TextToSpeechProvider> tts,
                                              std::shared_ptr<SpeechToTextProvider> stt,
                                              std::string text, SynthesizeOptions voice,
                                              std::string* wav) {
  SpeechAudio said = co_await tts->synthesize(std::move(text), std::move(voice));
  *wav = said.data;
  co_return co_await stt->transcribe(said.data, {.media_type = said.media_type});
}

TEST(LocalSpeech, EspeakSaysWhatPocketsphinxReadsBack) {
  auto tts = std::make_shared<local::EspeakTextToSpeech>();
  auto stt = std::make_shared<local::PocketsphinxSpeechToText>(GRAMMAR);
  for (const std::string phrase :
       {"turn on the radio", "turn on the lights", "the lights are on"}) {
    SCOPED_TRACE(phrase);
    std::string wav;
    const TranscriptionResult heard = async::run(say_and_hear(tts, stt, phrase, {}, &wav));
    EXPECT_EQ(heard.text, phrase);
    EXPECT_EQ(heard.language, "en");
    const local::Pcm audio = local::from_wav(wav);
    EXPECT_EQ(audio.sample_rate, 22050);
    EXPECT_NEAR(*heard.duration_seconds, audio.seconds(), 1e-9);
    EXPECT_GT(audio.seconds(), 0.5);
    EXPECT_GT(speech_share(audio), 0.3);
    // The file is the samples exactly, header and all.
    EXPECT_EQ(local::to_wav(audio), wav);
  }
}

TEST(LocalSpeech, EnginesRefuseWhatTheyCannotHandle) {
  auto tts = std::make_shared<local::EspeakTextToSpeech>();
  auto stt = std::make_shared<local::PocketsphinxSpeechToText>(GRAMMAR);
  std::string wav;
  EXPECT_THROW(async::run(say_and_hear(tts, stt, "hello", {.voice = "no-such-voice"}, &wav)),
               ValueError);
  const auto transcribe = [&](std::string audio, std::string type) {
    return async::run([](std::shared_ptr<SpeechToTextProvider> stt, std::string audio,
                         std::string type) -> async::Task<TranscriptionResult> {
      co_return co_await stt->transcribe(std::move(audio), {.media_type = std::move(type)});
    }(stt, std::move(audio), std::move(type)));
  };
  EXPECT_THROW(transcribe(local::to_wav(local::speak("hello")), "audio/mpeg"), ValueError);
  EXPECT_THROW(transcribe("ID3 not a wave file", "audio/wav"), ValueError);
  // Silence is heard as nothing.
  const local::Pcm silence{.sample_rate = 16000, .samples = std::vector<std::int16_t>(16000)};
  EXPECT_EQ(transcribe(local::to_wav(silence), "audio/wav").text, "");
  EXPECT_THROW(local::Recogniser("not a grammar"), ValueError);
}

TEST(LocalSpeech, ThePeerAnswersWithTheEnginesThroughTheAdapters) {
  auto recogniser = std::make_shared<local::Recogniser>(GRAMMAR);
  SpeechPeer peer("key-1", local::peer_engines(recogniser));
  const Value common{{"api_key", "key-1"}, {"base_url", peer.base_url()}};
  Value speech_options = common;
  speech_options.update(Value{{"response_format", "wav"}});
  auto tts = OpenAITextToSpeech::from_options(speech_options);
  auto stt = OpenAISpeechToText::from_options(common);
  std::string wav;
  const TranscriptionResult heard =
      async::run(say_and_hear(tts, stt, "turn off the radio", {}, &wav));
  EXPECT_EQ(heard.text, "turn off the radio");
  EXPECT_EQ(heard.language, "english");
  EXPECT_NEAR(*heard.duration_seconds, local::from_wav(wav).seconds(), 1e-6);
  EXPECT_GT(speech_share(local::from_wav(wav)), 0.3);
  const auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].json()["input"], "turn off the radio");
  EXPECT_EQ(requests[1].parts.back().content, wav);

  // Speech the engine cannot make, and an upload it cannot read, are the vendor's 400s.
  auto mp3 = OpenAITextToSpeech::from_options(common);
  EXPECT_THROW(async::run(say_and_hear(mp3, stt, "hello", {}, &wav)),
               infrastructure::http::HttpStatusError);
  EXPECT_THROW(
      async::run([](std::shared_ptr<SpeechToTextProvider> stt) -> async::Task<TranscriptionResult> {
        co_return co_await stt->transcribe("not a wave file");
      }(stt)),
      infrastructure::http::HttpStatusError);
}

}  // namespace
}  // namespace korvel::speech
