// What the infrastructure/redis/errors.hpp example leaves to the reader.
#pragma once

#include "korvel/infrastructure/redis/client.hpp"

extern korvel::infrastructure::redis::Client client;
void log(const char* text);
