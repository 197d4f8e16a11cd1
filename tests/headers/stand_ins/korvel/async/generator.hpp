// What the async/generator.hpp example leaves to the reader.
#pragma once

#include <optional>
#include <string>

#include "korvel/async/task.hpp"

struct Stream {
  korvel::async::Task<std::optional<std::string>> read();
};
Stream open_stream();
void consume(const std::string& line);
