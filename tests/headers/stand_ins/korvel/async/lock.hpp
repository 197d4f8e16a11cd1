// What the async/lock.hpp example leaves to the reader.
#pragma once

#include <string>

#include "korvel/async/task.hpp"

extern const std::string file;
extern const std::string entry;
korvel::async::Task<void> write_entry(std::string file, std::string entry);
