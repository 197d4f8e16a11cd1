// The voice package: spoken turns over the agent runtime, voice sessions and the sentence
// chunker.
//
//   #include "korvel/runtime/voice/voice.hpp"
//   korvel::runtime::voice::VoiceRuntime voice(agents, {.events = bus});
//   auto chunks = voice.session("c1")->turn({.audio = wav}, {.stt = stt, .tts = tts});
#pragma once

#include "korvel/runtime/voice/chunker.hpp"    // SentenceChunker
#include "korvel/runtime/voice/contracts.hpp"  // VoiceChunk, VoiceChunkKind, VoiceTurnRequest,
                                               // VoiceTurnState
#include "korvel/runtime/voice/runtime.hpp"    // VoiceRuntime
#include "korvel/runtime/voice/session.hpp"    // VoiceSession
