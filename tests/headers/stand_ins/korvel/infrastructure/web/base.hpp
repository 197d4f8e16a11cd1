// What the infrastructure/web/base.hpp example leaves to the reader.
#pragma once

#include <string>

inline std::string html;
inline std::string url;
