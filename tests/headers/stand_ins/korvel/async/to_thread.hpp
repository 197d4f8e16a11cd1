// What the async/to_thread.hpp example leaves to the reader.
#pragma once

#include <string>

std::string read_file(const std::string& path);
