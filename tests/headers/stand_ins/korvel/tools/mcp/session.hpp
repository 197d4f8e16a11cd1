// What the tools/mcp/session.hpp example leaves to the reader.
#pragma once

#include <string>
#include <vector>

#include <korvel/host/value.hpp>

inline std::vector<std::string> command;
void show(const korvel::Value& name);
