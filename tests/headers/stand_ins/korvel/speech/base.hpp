// What the speech/base.hpp example leaves to the reader.
#pragma once

#include <korvel/speech/base.hpp>

inline std::string wav;
extern korvel::speech::SpeechToTextProvider& recogniser;
