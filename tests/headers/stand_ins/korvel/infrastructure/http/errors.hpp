// What the infrastructure/http/errors.hpp example leaves to the reader.
#pragma once

#include <string>

#include "korvel/infrastructure/http/client.hpp"

extern korvel::infrastructure::http::HttpClient client;
inline std::string url;
inline std::string order;
void retry();

namespace example {
void log(int status, const std::string& body_excerpt);
}
