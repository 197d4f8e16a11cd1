// What the async/landing.hpp example leaves to the reader.
#pragma once

#include <memory>
#include <string>

#include "korvel/async/task.hpp"

struct Notes {
  korvel::async::Task<void> put(std::string text);
};
inline std::shared_ptr<Notes> notes;
