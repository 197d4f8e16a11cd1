// What the infrastructure/http/client.hpp example leaves to the reader.
#pragma once

#include <string>

#include "korvel/infrastructure/http/sse.hpp"

inline std::string url;
inline std::string payload;
void handle(const std::string& data);
