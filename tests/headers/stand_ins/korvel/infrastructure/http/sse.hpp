// What the infrastructure/http/sse.hpp example leaves to the reader.
#pragma once

#include "korvel/host/value.hpp"
#include "korvel/infrastructure/http/client.hpp"

extern korvel::infrastructure::http::HttpClient client;
inline korvel::infrastructure::http::HttpRequest request;
void handle(const korvel::Value& event);
