// What the errors/config.hpp example leaves to the reader.
#pragma once

#include <string>

inline std::string reason;
