// What the infrastructure/http/address_policy.hpp example leaves to the reader.
#pragma once

#include <string>

#include "korvel/infrastructure/http/client.hpp"

extern korvel::infrastructure::http::HttpClient client;
inline std::string url;
