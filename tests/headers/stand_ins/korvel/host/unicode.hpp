// What the host/unicode.hpp example leaves to the reader.
#pragma once

#include <string>

extern const std::string bytes_from_a_process;
