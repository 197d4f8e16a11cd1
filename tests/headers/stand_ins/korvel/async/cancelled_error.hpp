// What the async/cancelled_error.hpp example leaves to the reader.
#pragma once

#include "korvel/async/task.hpp"

struct Stream {
  korvel::async::Task<void> read();
  void abort();
};
extern Stream stream;
