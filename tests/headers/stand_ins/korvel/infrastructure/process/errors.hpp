// What the infrastructure/process/errors.hpp example leaves to the reader.
#pragma once

#include <string_view>

#include "korvel/infrastructure/process/process.hpp"

namespace example {
void log(std::string_view error_class, const char* message);
}
