// What the runtime/voice/session.hpp example leaves to the reader.
#pragma once

#include <korvel/runtime/voice/runtime.hpp>
#include "../../../speech_names.hpp"

extern korvel::runtime::voice::VoiceRuntime& voices;
