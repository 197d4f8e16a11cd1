// What the async/handle.hpp example leaves to the reader.
#pragma once

#include <string>

#include "korvel/async/task.hpp"

inline std::string url;
inline bool too_late = false;
korvel::async::Task<std::string> fetch(std::string url);
