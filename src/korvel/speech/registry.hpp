// Registries of speech provider classes by name, one for each direction. A class is a factory
// that builds a new provider from its named constructor options.
//
//   STTRegistry registry;
//   registry.register_("local", [](const Value& options) { return make_recogniser(options); });
//   auto provider = registry.get("local")(Value{{"model", "small"}});
//   registry.get("missing");   // SpeechProviderNotFoundError "Speech STT provider 'missing' ..."
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "korvel/core/registry.hpp"
#include "korvel/host/value.hpp"
#include "korvel/speech/base.hpp"

namespace korvel::speech {

// Builds a new provider from a map of named constructor options (null: none); refuses an option
// it does not take.
using SttFactory = std::function<std::shared_ptr<SpeechToTextProvider>(const Value& options)>;
using TtsFactory = std::function<std::shared_ptr<TextToSpeechProvider>(const Value& options)>;

class STTRegistry : public core::Registry<SttFactory> {
 public:
  // Raises errors::SpeechProviderNotFoundError (kind "stt") when `name` is not registered.
  const SttFactory& get(const std::string& name) const override;
};

class TTSRegistry : public core::Registry<TtsFactory> {
 public:
  // Raises errors::SpeechProviderNotFoundError (kind "tts") when `name` is not registered.
  const TtsFactory& get(const std::string& name) const override;
};

}  // namespace korvel::speech
