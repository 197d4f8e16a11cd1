// What the infrastructure/redis/reply.hpp example leaves to the reader.
#pragma once

#include <string>

#include "korvel/infrastructure/redis/client.hpp"

extern korvel::infrastructure::redis::Client client;
inline std::string key, set;
void use(const std::string& field, const std::string& value);
