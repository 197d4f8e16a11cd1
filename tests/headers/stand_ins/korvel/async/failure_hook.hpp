// What the failure-hook example leaves to the reader.
#pragma once

#include <string>

#include "korvel/host/errors.hpp"

void log_error(const std::string& text);
