// What the capabilities/implementation.hpp example leaves to the reader.
#pragma once

#include <functional>
#include <string>

inline std::function<std::string(std::string)> handler;
