// What the infrastructure/http/json_answer.hpp example leaves to the reader.
#pragma once

#include "korvel/infrastructure/http/client.hpp"

extern korvel::infrastructure::http::HttpClient client;
extern korvel::infrastructure::http::HttpRequest request;
