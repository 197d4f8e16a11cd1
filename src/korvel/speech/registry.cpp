#include "korvel/speech/registry.hpp"

#include "korvel/errors/speech.hpp"

namespace korvel::speech {

const SttFactory& STTRegistry::get(const std::string& name) const {
  if (const SttFactory* factory = items_.get(name)) return *factory;
  throw errors::SpeechProviderNotFoundError(name, "stt");
}

const TtsFactory& TTSRegistry::get(const std::string& name) const {
  if (const TtsFactory* factory = items_.get(name)) return *factory;
  throw errors::SpeechProviderNotFoundError(name, "tts");
}

}  // namespace korvel::speech
