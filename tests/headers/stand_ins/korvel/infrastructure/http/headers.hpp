// What the infrastructure/http/headers.hpp example leaves to the reader.
#pragma once

#include <string>

void send(const std::string& name, const std::string& value);
