#include "korvel/speech/openai.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/infrastructure/http/errors.hpp"
#include "peers/raw_http_peer.hpp"
#include "peers/speech_peer.hpp"

namespace korvel::speech {
namespace {

using test_support::peers::RecordedRequest;
using test_support::peers::ScriptedReply;
using test_support::peers::SpeechPeer;

async::Task<TranscriptionResult> transcribe_task(std::shared_ptr<SpeechToTextProvider> stt,
                                                 std::string audio, TranscribeOptions options) {
  co_return co_await stt->transcribe(std::move(audio), std::move(options));
}

async::Task<SpeechAudio> synthesize_task(std::shared_ptr<TextToSpeechProvider> tts,
                                         std::string text, SynthesizeOptions options) {
  co_return co_await tts->synthesize(std::move(text), std::move(options));
}

class OpenAISpeechTest : public ::testing::Test {
 protected:
  SpeechPeer peer{"key-1"};

  std::shared_ptr<SpeechToTextProvider> stt(Value extra = Value::object()) {
    Value options{{"api_key", "key-1"}, {"base_url", peer.base_url()}, {"retry_unit_ms", 1}};
    options.update(extra);
    return OpenAISpeechToText::from_options(options);
  }
  std::shared_ptr<TextToSpeechProvider> tts(Value extra = Value::object()) {
    Value options{{"api_key", "key-1"}, {"base_url", peer.base_url()}, {"retry_unit_ms", 1}};
    options.update(extra);
    return OpenAITextToSpeech::from_options(options);
  }
  TranscriptionResult transcribe(std::shared_ptr<SpeechToTextProvider> provider,
                                 TranscribeOptions options = {}) {
    return async::run(transcribe_task(std::move(provider), "RIFF....", std::move(options)));
  }
  std::vector<test_support::peers::RecordedPart> last_parts() {
    return peer.requests().back().parts;
  }
};

TEST_F(OpenAISpeechTest, TranscriptionPartsComeInOrderWithTheFileLast) {
  struct Case {
    const char* name;
    TranscribeOptions options;
    std::vector<std::pair<std::string, std::string>> fields;
    std::string file_name;
    std::string media_type;
  };
  std::vector<Case> cases;
  cases.push_back({"defaults", {}, {{"model", "whisper-1"}}, "audio.wav", "audio/wav"});
  cases.push_back({"empty language is sent",
                   {.language = ""},
                   {{"model", "whisper-1"}, {"language", ""}},
                   "audio.wav",
                   "audio/wav"});
  cases.push_back(
      {"options in order, model replaced in place, numbers as decimals",
       {.media_type = "audio/x-wav",
        .language = "en",
        .extra = Value{{"temperature", 0.5}, {"model", "w2"}, {"n", 3}, {"p", "t"}}},
       {{"model", "w2"}, {"language", "en"}, {"temperature", "0.5"}, {"n", "3"}, {"p", "t"}},
       "audio.wav",
       "audio/x-wav"});
  for (const auto& [type, extension] :
       std::vector<std::pair<std::string, std::string>>{{"audio/mpeg", "mp3"},
                                                        {"audio/mp3", "mp3"},
                                                        {"audio/mp4", "m4a"},
                                                        {"audio/webm", "webm"},
                                                        {"audio/ogg", "ogg"},
                                                        {"audio/flac", "flac"},
                                                        {"AUDIO/MPEG", "wav"},
                                                        {"audio/aiff", "wav"}}) {
    cases.push_back(
        {"extension", {.media_type = type}, {{"model", "whisper-1"}}, "audio." + extension, type});
  }
  auto provider = stt();
  for (Case& c : cases) {
    SCOPED_TRACE(c.name + std::string(" ") + c.media_type);
    peer.push({.body = R"({"text": "hello"})"});
    EXPECT_EQ(transcribe(provider, std::move(c.options)).text, "hello");
    auto parts = last_parts();
    ASSERT_EQ(parts.size(), c.fields.size() + 1);
    for (std::size_t i = 0; i < c.fields.size(); ++i) {
      EXPECT_EQ(parts[i].name, c.fields[i].first);
      EXPECT_EQ(parts[i].content, c.fields[i].second);
    }
    EXPECT_EQ(parts.back().name, "file");
    EXPECT_EQ(parts.back().filename, c.file_name);
    EXPECT_EQ(parts.back().content_type, c.media_type);
    EXPECT_EQ(parts.back().content, "RIFF....");
  }
}

TEST_F(OpenAISpeechTest, TranscriptionRepliesMapOntoTheResult) {
  struct Case {
    std::string body;
    TranscriptionResult expected;
  };
  const std::vector<Case> cases = {
      {R"({"text": "hi"})", {.text = "hi", .raw = Value{{"text", "hi"}}}},
      {R"({})", {.text = "", .raw = Value::object()}},
      {R"({"text": "hi", "language": "english", "duration": 1.5})",
       {.text = "hi",
        .language = "english",
        .duration_seconds = 1.5,
        .raw = Value{{"text", "hi"}, {"language", "english"}, {"duration", 1.5}}}},
  };
  auto provider = stt();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    peer.push({.body = c.body});
    EXPECT_EQ(transcribe(provider), c.expected);
  }
  for (const char* bad : {"[1, 2]", "not json", R"({"text": 5})"}) {
    SCOPED_TRACE(bad);
    peer.push({.body = bad});
    EXPECT_THROW(transcribe(provider), std::exception);
  }
}

TEST_F(OpenAISpeechTest, EveryCallUsesAFreshBoundary) {
  auto provider = stt();
  peer.push({.body = R"({"text": ""})"});
  peer.push({.body = R"({"text": ""})"});
  transcribe(provider);
  transcribe(provider);
  auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 2u);
  const std::string first = requests[0].header("Content-Type");
  EXPECT_NE(first, requests[1].header("Content-Type"));
  const std::string boundary = first.substr(first.find('=') + 1);
  EXPECT_EQ(boundary.size(), 32u);
  EXPECT_EQ(boundary.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST_F(OpenAISpeechTest, RefusesPartHeadersACallerCouldInject) {
  auto provider = stt();
  for (TranscribeOptions options :
       {TranscribeOptions{.extra = Value{{"x\"; filename=\"evil", "1"}}},
        TranscribeOptions{.extra = Value{{"a\r\nContent-Type: text/html", "1"}}},
        TranscribeOptions{.media_type = "audio/wav\r\nX-Injected: 1"}}) {
    EXPECT_THROW(transcribe(provider, std::move(options)), ValueError);
  }
  EXPECT_TRUE(peer.requests().empty());
}

TEST_F(OpenAISpeechTest, SpeechPayloadVoiceAndMediaType) {
  struct Case {
    const char* name;
    Value options;
    SynthesizeOptions call;
    std::string body;
    std::string media_type;
    std::string voice;
  };
  std::vector<Case> cases;
  cases.push_back(
      {"defaults",
       Value::object(),
       {},
       R"({"model": "tts-1", "input": "H\u00e9llo.", "voice": "alloy", "response_format": "mp3"})",
       "audio/mpeg",
       "alloy"});
  cases.push_back(
      {"empty voice keeps the default; options replace in place and append",
       Value{{"response_format", "opus"}, {"voice", "echo"}},
       {.voice = "", .extra = Value{{"model", "tts-hd"}, {"speed", 1.25}}},
       R"({"model": "tts-hd", "input": "H\u00e9llo.", "voice": "echo", "response_format": "opus", "speed": 1.25})",
       "audio/ogg",
       "echo"});
  cases.push_back(
      {"unknown format",
       Value{{"response_format", "xyz"}},
       {.voice = "nova"},
       R"({"model": "tts-1", "input": "H\u00e9llo.", "voice": "nova", "response_format": "xyz"})",
       "application/octet-stream",
       "nova"});
  // The call's extras may ask for another format: the audio is labelled as what was asked for.
  cases.push_back(
      {"format asked for by the call",
       Value::object(),
       {.extra = Value{{"response_format", "wav"}}},
       R"({"model": "tts-1", "input": "H\u00e9llo.", "voice": "alloy", "response_format": "wav"})",
       "audio/wav",
       "alloy"});
  cases.push_back(
      {"unknown format asked for by the call",
       Value{{"response_format", "opus"}},
       {.extra = Value{{"response_format", "xyz"}}},
       R"({"model": "tts-1", "input": "H\u00e9llo.", "voice": "alloy", "response_format": "xyz"})",
       "application/octet-stream",
       "alloy"});
  for (const auto& [format, type] :
       std::vector<std::pair<std::string, std::string>>{{"wav", "audio/wav"},
                                                        {"aac", "audio/aac"},
                                                        {"flac", "audio/flac"},
                                                        {"pcm", "audio/pcm"}}) {
    cases.push_back(
        {"format table",
         Value{{"response_format", format}},
         {},
         R"({"model": "tts-1", "input": "H\u00e9llo.", "voice": "alloy", "response_format": ")" +
             format + R"("})",
         type,
         "alloy"});
  }
  for (Case& c : cases) {
    SCOPED_TRACE(c.name + std::string(" ") + c.media_type);
    peer.push({.content_type = "audio/whatever", .body = "AUDIO"});
    SpeechAudio audio = async::run(synthesize_task(tts(c.options), "Héllo.", std::move(c.call)));
    EXPECT_EQ(audio, (SpeechAudio{.data = "AUDIO", .media_type = c.media_type, .voice = c.voice}));
    EXPECT_EQ(peer.requests().back().body, c.body);
  }
}

TEST_F(OpenAISpeechTest, RetriesOnlyRetryableStatusesWithGrowingGaps) {
  struct Case {
    int max_retries;
    int status;
    std::size_t requests;
  };
  for (const Case& c : std::vector<Case>{
           {0, 503, 1}, {3, 503, 4}, {5, 429, 6}, {3, 400, 1}, {3, 401, 1}, {3, 404, 1}}) {
    SCOPED_TRACE(std::to_string(c.max_retries) + " " + std::to_string(c.status));
    SpeechPeer failing("key-1");
    failing.answer_always({.status = c.status, .body = R"({"error": {"message": "no"}})"});
    auto provider = OpenAITextToSpeech::from_options({{"api_key", "key-1"},
                                                      {"base_url", failing.base_url()},
                                                      {"max_retries", c.max_retries},
                                                      {"retry_unit_ms", 20}});
    try {
      async::run(synthesize_task(provider, "x", {}));
      ADD_FAILURE() << "succeeded";
    } catch (const infrastructure::http::HttpStatusError& error) {
      EXPECT_EQ(error.status(), c.status);
      EXPECT_EQ(std::string(error.what()).find("key-1"), std::string::npos);
    }
    auto arrivals = failing.arrivals();
    ASSERT_EQ(arrivals.size(), c.requests);
    // Waits of 1, 2, 4, 8, 8 units between attempts.
    for (std::size_t i = 1; i < arrivals.size(); ++i) {
      const double gap =
          std::chrono::duration<double, std::milli>(arrivals[i] - arrivals[i - 1]).count();
      EXPECT_GE(gap, 20.0 * std::min(1 << (i - 1), 8)) << "gap " << i;
    }
  }
}

TEST_F(OpenAISpeechTest, TransportFailuresAndNegativeRetriesSendAtMostOnce) {
  auto refused = OpenAISpeechToText::from_options(
      {{"api_key", "k"}, {"base_url", "http://127.0.0.1:9/v1"}, {"retry_unit_ms", 1}});
  EXPECT_THROW(transcribe(refused), infrastructure::http::HttpError);

  auto never = stt({{"max_retries", -1}});
  try {
    transcribe(never);
    ADD_FAILURE() << "succeeded";
  } catch (const RuntimeError& error) {
    EXPECT_EQ(std::string(error.what()), "unreachable");
  }
  EXPECT_TRUE(peer.requests().empty());
}

// A synthesis is safe to ask twice: when the kept connection it went out on closes before its
// answer, the client asks again on a new connection and the caller gets the audio.
TEST(OpenAISpeech, ASynthesisWhoseKeptConnectionClosedIsAskedAgain) {
  using Peer = ::korvel::test::RawHttpPeer;
  Peer peer([](const Peer::Request& request) {
    if (request.place > 0) return Peer::Reply{"", Peer::End::close};
    return Peer::ok("RIFF", "audio/wav");
  });
  auto voice = OpenAITextToSpeech::from_options(
      {{"api_key", "k"}, {"base_url", peer.url("/v1")}, {"retry_unit_ms", 1}});
  const auto sizes = async::run([&]() -> async::Task<std::vector<std::size_t>> {
    std::vector<std::size_t> got;
    for (const char* text : {"one", "two"}) {
      got.push_back((co_await voice->synthesize(text, {})).data.size());
    }
    co_return got;
  }());
  EXPECT_EQ(sizes, (std::vector<std::size_t>{4, 4}));
  ASSERT_EQ(peer.requests().size(), 3u);
  EXPECT_EQ(peer.requests()[1].body, peer.requests()[2].body);
}

TEST_F(OpenAISpeechTest, RepliesBeyondTheCapFail) {
  peer.push({.content_type = "audio/wav", .body = std::string(4096, 'a')});
  EXPECT_THROW(async::run(synthesize_task(tts({{"max_response_bytes", 1024}}), "x", {})),
               infrastructure::http::HttpError);
  peer.push({.content_type = "audio/wav", .body = std::string(512, 'a')});
  EXPECT_EQ(async::run(synthesize_task(tts({{"max_response_bytes", 2048}}), "x", {})).data.size(),
            512u);
}

TEST_F(OpenAISpeechTest, BaseUrlLosesTrailingSlashesAndDefaultsToTheVendor) {
  for (const std::string suffix : {"", "/", "///"}) {
    SCOPED_TRACE(suffix);
    peer.push({.body = R"({"text": ""})"});
    transcribe(stt({{"base_url", peer.base_url() + suffix}}));
    EXPECT_EQ(peer.requests().back().path, "/v1/audio/transcriptions");
  }
  for (const Value& base_url : {Value(nullptr), Value("")}) {
    OpenAISpeechToText provider({{"api_key", "k"}, {"base_url", base_url}});
    EXPECT_EQ(provider.settings().base_url, "https://api.openai.com/v1");
  }
  OpenAITextToSpeech voice({{"api_key", "k"}});
  EXPECT_EQ(voice.settings().timeout, 60.0);
  EXPECT_EQ(voice.settings().max_retries, 3);
  EXPECT_EQ(voice.model(), "tts-1");
  EXPECT_EQ(voice.response_format(), "mp3");
}

}  // namespace
}  // namespace korvel::speech
