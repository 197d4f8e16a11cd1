// What the infrastructure/process/process.hpp example leaves to the reader.
#pragma once

#include <string>

inline std::string request;
