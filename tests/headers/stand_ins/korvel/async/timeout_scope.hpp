// What the async/timeout_scope.hpp example leaves to the reader.
#pragma once

#include <string>

#include "korvel/async/task.hpp"
#include "korvel/host/errors.hpp"

extern std::string reply;
extern const std::string prompt;
korvel::async::Task<std::string> ask_model(std::string prompt);
