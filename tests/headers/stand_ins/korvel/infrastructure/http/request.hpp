// What the infrastructure/http/request.hpp example leaves to the reader.
#pragma once

#include <string>

inline std::string payload;
