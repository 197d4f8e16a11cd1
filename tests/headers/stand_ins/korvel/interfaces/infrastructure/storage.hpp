// What the interfaces/infrastructure/storage.hpp example leaves to the reader.
#pragma once

#include <string>

#include "korvel/interfaces/infrastructure/storage.hpp"

extern korvel::interfaces::infrastructure::Storage& storage;
extern const std::string bytes;
