// What the infrastructure/web/cache.hpp example leaves to the reader.
#pragma once

#include <string>

#include "korvel/host/value.hpp"

inline std::string url;
inline korvel::Value page;
