// What the speech/contracts.hpp example leaves to the reader.
#pragma once

#include "../../speech_names.hpp"
