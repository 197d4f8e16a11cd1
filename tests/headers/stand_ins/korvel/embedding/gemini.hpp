// What the embedding/gemini.hpp example leaves to the reader.
#pragma once

#include <string>

inline std::string key;
