// What the async/semaphore.hpp example leaves to the reader.
#pragma once

#include "korvel/async/task.hpp"

struct Request {};
inline Request request;
korvel::async::Task<void> send(Request request);
