// What the speech and voice examples leave to the reader.
#pragma once

#include <memory>
#include <string>

#include <korvel/events/emitter.hpp>
#include <korvel/host/value.hpp>
#include <korvel/runtime/agent/interfaces.hpp>
#include <korvel/runtime/voice/contracts.hpp>
#include <korvel/speech/base.hpp>
#include <korvel/speech/registry.hpp>

inline std::string wav;
inline std::string wav_bytes;
inline std::string frame;
inline std::string key;
inline std::shared_ptr<korvel::speech::SpeechToTextProvider> stt;
inline std::shared_ptr<korvel::speech::TextToSpeechProvider> tts;
inline std::shared_ptr<korvel::speech::SpeechToTextProvider> recogniser;
inline std::shared_ptr<korvel::speech::TextToSpeechProvider> speaker;
inline std::shared_ptr<korvel::runtime::agent::AgentRuntimeInterface> agents;
inline std::shared_ptr<korvel::events::EventEmitter> bus;
inline korvel::speech::TTSRegistry my_registry;
inline void start_recording() {}
inline void play(const korvel::runtime::voice::VoiceChunk&) {}
inline std::shared_ptr<korvel::speech::SpeechToTextProvider> make_recogniser(const korvel::Value&) {
  return nullptr;
}
inline std::shared_ptr<korvel::speech::TextToSpeechProvider> make_local_voice(
    const korvel::Value&) {
  return nullptr;
}
