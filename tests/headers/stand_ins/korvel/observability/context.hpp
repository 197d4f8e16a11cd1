// What the observability/context.hpp example leaves to the reader.
#pragma once

#include <string>

#include "korvel/async/task.hpp"

struct Request {
  std::string id;
};
inline Request request;
korvel::async::Task<void> handle(const Request& request);
