#include "korvel/speech/factory.hpp"

#include <utility>

#include "korvel/errors/speech.hpp"
#include "korvel/speech/openai.hpp"

namespace korvel::speech {

STTRegistry& default_stt_registry() {
  static STTRegistry registry = [] {
    STTRegistry seeded;
    seeded.register_("openai", &OpenAISpeechToText::from_options);
    return seeded;
  }();
  return registry;
}

TTSRegistry& default_tts_registry() {
  static TTSRegistry registry = [] {
    TTSRegistry seeded;
    seeded.register_("openai", &OpenAITextToSpeech::from_options);
    return seeded;
  }();
  return registry;
}

void register_stt(std::string name, SttFactory factory, STTRegistry* registry) {
  (registry ? *registry : default_stt_registry()).register_(std::move(name), std::move(factory));
}

void register_tts(std::string name, TtsFactory factory, TTSRegistry* registry) {
  (registry ? *registry : default_tts_registry()).register_(std::move(name), std::move(factory));
}

std::shared_ptr<SpeechToTextProvider> create_stt(const std::string& name, const Value& options,
                                                 STTRegistry* registry) {
  STTRegistry& target = registry ? *registry : default_stt_registry();
  if (!target.contains(name)) throw errors::SpeechProviderNotFoundError(name, "stt");
  return target.get(name)(options);
}

std::shared_ptr<TextToSpeechProvider> create_tts(const std::string& name, const Value& options,
                                                 TTSRegistry* registry) {
  TTSRegistry& target = registry ? *registry : default_tts_registry();
  if (!target.contains(name)) throw errors::SpeechProviderNotFoundError(name, "tts");
  return target.get(name)(options);
}

}  // namespace korvel::speech
