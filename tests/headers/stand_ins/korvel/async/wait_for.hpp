// What the async/wait_for.hpp example leaves to the reader.
#pragma once

#include <string>

#include "korvel/async/task.hpp"
#include "korvel/host/errors.hpp"

extern const std::string url;
korvel::async::Task<std::string> fetch(std::string url);
