#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "korvel/core/registry.hpp"
#include "korvel/errors/speech.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/speech/speech.hpp"

namespace korvel::speech {
namespace {

class SilentRecogniser : public SpeechToTextProvider {
 public:
  explicit SilentRecogniser(Value options) : options(std::move(options)) {}
  Value options;

 protected:
  async::Task<TranscriptionResult> do_transcribe(std::string, TranscribeOptions) override {
    co_return TranscriptionResult{};
  }
};

SttFactory silent_factory() {
  return [](const Value& options) -> std::shared_ptr<SpeechToTextProvider> {
    return std::make_shared<SilentRecogniser>(options);
  };
}

TEST(SpeechRegistries, DefaultsHoldTheHttpAdaptersAndAreOneObjectEach) {
  EXPECT_EQ(&default_stt_registry(), &default_stt_registry());
  EXPECT_EQ(&default_tts_registry(), &default_tts_registry());
  EXPECT_TRUE(default_stt_registry().contains("openai"));
  EXPECT_TRUE(default_tts_registry().contains("openai"));

  auto first = create_stt("openai", {{"api_key", "k1"}});
  auto second = create_stt("openai", {{"api_key", "k1"}});
  ASSERT_NE(dynamic_cast<OpenAISpeechToText*>(first.get()), nullptr);
  EXPECT_NE(first, second);
  EXPECT_EQ(dynamic_cast<OpenAISpeechToText&>(*first).settings().api_key, "k1");
  auto voice = create_tts("openai", {{"api_key", "k"}, {"voice", "nova"}});
  EXPECT_EQ(dynamic_cast<OpenAITextToSpeech&>(*voice).voice(), "nova");
}

TEST(SpeechRegistries, ConstructorErrorsPassUnchanged) {
  EXPECT_THROW(create_stt("openai"), TypeError);  // no api_key
  EXPECT_THROW(create_stt("openai", {{"api_key", "k"}, {"voice", "nova"}}), TypeError);
  EXPECT_THROW(create_tts("openai", {{"api_key", "k"}, {"language", "en"}}), TypeError);
  EXPECT_THROW(create_tts("openai", {{"api_key", 7}}), TypeError);
}

TEST(SpeechRegistries, UnknownNamesRaiseTheSpeechError) {
  struct Case {
    const char* kind;
    std::function<void()> call;
    const char* message;
  };
  STTRegistry empty_stt;
  TTSRegistry empty_tts;
  const std::vector<Case> cases = {
      {"stt", [] { create_stt("missing"); }, "Speech STT provider 'missing' not found"},
      {"tts", [] { create_tts("missing"); }, "Speech TTS provider 'missing' not found"},
      {"stt", [] { create_stt("OpenAI"); }, "Speech STT provider 'OpenAI' not found"},
      {"stt", [] { default_stt_registry().get("nope"); }, "Speech STT provider 'nope' not found"},
      {"tts", [] { default_tts_registry().get("nope"); }, "Speech TTS provider 'nope' not found"},
      {"stt",
       [&] {
         create_stt("openai", {{"api_key", "k"}}, &empty_stt);
       },
       "Speech STT provider 'openai' not found"},
      {"tts",
       [&] {
         create_tts("openai", {{"api_key", "k"}}, &empty_tts);
       },
       "Speech TTS provider 'openai' not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      c.call();
      ADD_FAILURE() << "no error";
    } catch (const core::RegistryError&) {
      ADD_FAILURE() << "the registry's own error escaped";
    } catch (const errors::SpeechProviderNotFoundError& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
      EXPECT_EQ(error.details()["kind"], c.kind);
    }
  }
}

TEST(SpeechRegistries, RegisteringReplacesAndAGivenRegistryStandsAlone) {
  STTRegistry mine;
  register_stt("local", silent_factory(), &mine);
  EXPECT_FALSE(default_stt_registry().contains("local"));
  auto made = create_stt("local", {{"model", "small"}}, &mine);
  EXPECT_EQ(dynamic_cast<SilentRecogniser&>(*made).options, (Value{{"model", "small"}}));

  register_stt("openai", silent_factory());
  EXPECT_NE(dynamic_cast<SilentRecogniser*>(create_stt("openai", {{"x", 1}}).get()), nullptr);
  EXPECT_EQ(default_stt_registry().list(), std::vector<std::string>{"openai"});
  register_stt("openai", &OpenAISpeechToText::from_options);
}

}  // namespace
}  // namespace korvel::speech
