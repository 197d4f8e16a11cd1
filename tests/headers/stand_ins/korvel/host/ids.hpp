// What the host/ids.hpp example leaves to the reader.
#pragma once

#include <string>

inline std::string content;
