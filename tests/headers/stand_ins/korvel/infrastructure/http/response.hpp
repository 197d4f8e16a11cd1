// What the infrastructure/http/response.hpp example leaves to the reader.
#pragma once

#include <string>

#include "korvel/infrastructure/http/client.hpp"

extern korvel::infrastructure::http::HttpClient client;
inline std::string url;
void use(const std::string& body);
void consume(const std::string& chunk);
