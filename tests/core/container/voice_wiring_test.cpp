#include <gtest/gtest.h>

#include "korvel/core/container/container.hpp"
#include "korvel/speech/factory.hpp"

namespace korvel::core {
namespace {

TEST(ContainerVoice, SpeechEntriesAreTheDefaultRegistriesAndTheVoiceRuntimeIsKept) {
  Container container;
  EXPECT_EQ(container.get<speech::STTRegistry>("stt").get(), &speech::default_stt_registry());
  EXPECT_EQ(container.get<speech::TTSRegistry>("tts").get(), &speech::default_tts_registry());
  EXPECT_EQ(container.provider("speech_tts_registry"), container.provider("tts"));

  auto voice = container.get<runtime::voice::VoiceRuntime>("voice_runtime");
  ASSERT_NE(voice, nullptr);
  EXPECT_EQ(container.get<runtime::voice::VoiceRuntime>("voice_runtime"), voice);
  EXPECT_EQ(voice->events(), container.get<events::EventEmitter>("event_emitter"));
  EXPECT_EQ(voice->min_sentence_chars(), 20);
}

}  // namespace
}  // namespace korvel::core
