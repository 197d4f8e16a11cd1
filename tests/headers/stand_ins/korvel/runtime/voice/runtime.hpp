// What the runtime/voice/runtime.hpp example leaves to the reader.
#pragma once

#include "../../../speech_names.hpp"
