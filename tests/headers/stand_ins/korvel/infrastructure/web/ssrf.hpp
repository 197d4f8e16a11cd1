// What the infrastructure/web/ssrf.hpp example leaves to the reader.
#pragma once

#include <string>

#include "korvel/infrastructure/http/client.hpp"

extern korvel::infrastructure::http::HttpClient client;
inline std::string url;
inline std::string legacy = "http://0x7f.1/";
