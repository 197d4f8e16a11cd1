// What the tools/mcp/transport.hpp example leaves to the reader.
#pragma once

#include <string>

#include <korvel/tools/mcp/session.hpp>

inline std::string token;
inline std::string auth;
