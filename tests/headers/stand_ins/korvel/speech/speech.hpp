// What the speech/speech.hpp example leaves to the reader.
#pragma once

#include "../../speech_names.hpp"
