// What the infrastructure/web/rate_limiter.hpp example leaves to the reader (`host` is also a
// korvel namespace).
#pragma once

#include <string>

namespace example {
inline std::string host = "example.com";
}
