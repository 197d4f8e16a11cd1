// The speech package: provider interfaces and records, registries and the factory, the HTTP
// adapters and the energy voice detector.
//
//   #include "korvel/speech/speech.hpp"
//   auto stt = korvel::speech::create_stt("openai", {{"api_key", key}});
//   auto tts = korvel::speech::create_tts("openai", {{"api_key", key}, {"voice", "nova"}});
//   korvel::speech::EnergyVAD vad;
#pragma once

#include "korvel/speech/base.hpp"       // SpeechToTextProvider, TextToSpeechProvider
#include "korvel/speech/contracts.hpp"  // SpeechAudio, TranscriptionResult
#include "korvel/speech/factory.hpp"    // create_stt, create_tts, default_*_registry, register_*
#include "korvel/speech/openai.hpp"     // OpenAISpeechToText, OpenAITextToSpeech
#include "korvel/speech/registry.hpp"   // STTRegistry, TTSRegistry
#include "korvel/speech/vad.hpp"        // EnergyVAD, VoiceActivityDetector
