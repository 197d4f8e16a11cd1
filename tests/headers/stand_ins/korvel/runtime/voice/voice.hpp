// What the runtime/voice/voice.hpp example leaves to the reader.
#pragma once

#include "../../../speech_names.hpp"
