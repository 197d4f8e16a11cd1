// Creating speech providers by name: the process-wide default registries and the operations on
// them. Each default registry comes into being on first use already holding the HTTP adapters
// under "openai"; a host may replace or remove them.
//
//   auto stt = speech::create_stt("openai", {{"api_key", key}});
//   speech::register_tts("local", make_local_voice);
//   speech::create_tts("local", nullptr, &my_registry);   // only my_registry is consulted
#pragma once

#include <memory>
#include <string>

#include "korvel/speech/registry.hpp"

namespace korvel::speech {

// The process-wide registries; the same objects on every call.
STTRegistry& default_stt_registry();
TTSRegistry& default_tts_registry();

// Registers `factory` under `name` in `registry`, or in the default registry when null; an
// earlier entry of that name is replaced.
void register_stt(std::string name, SttFactory factory, STTRegistry* registry = nullptr);
void register_tts(std::string name, TtsFactory factory, TTSRegistry* registry = nullptr);

// A new provider of the class under `name` in `registry` (the default registry when null; a
// given registry is used alone), built with `options` passed on unchanged. Raises
// errors::SpeechProviderNotFoundError for an unknown name; the class's errors pass unchanged.
std::shared_ptr<SpeechToTextProvider> create_stt(const std::string& name,
                                                 const Value& options = nullptr,
                                                 STTRegistry* registry = nullptr);
std::shared_ptr<TextToSpeechProvider> create_tts(const std::string& name,
                                                 const Value& options = nullptr,
                                                 TTSRegistry* registry = nullptr);

}  // namespace korvel::speech
