// What the errors/base.hpp example leaves to the reader: the host's engine and request.
#pragma once

#include <string>

#include "korvel/async/task.hpp"

struct Engine {
  korvel::async::Task<void> run(std::string request);
};
inline Engine engine;
inline std::string request;
void report_missing_tool(const char* message);
