// What the infrastructure/web/user_agents.hpp example leaves to the reader.
#pragma once

#include "korvel/infrastructure/http/request.hpp"

inline korvel::infrastructure::http::HttpRequest request;
