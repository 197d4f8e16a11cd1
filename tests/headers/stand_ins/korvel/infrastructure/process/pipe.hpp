// What the infrastructure/process/pipe.hpp example leaves to the reader.
#pragma once

#include <string>

#include "korvel/infrastructure/process/process.hpp"

void use(const std::string& line);
