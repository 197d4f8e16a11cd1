// What the host/ids.hpp example leaves to the reader.
#pragma once

#include <string>

inline std::string content;
inline const std::string ns = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
