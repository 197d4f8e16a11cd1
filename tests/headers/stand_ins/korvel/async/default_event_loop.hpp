// What the async/default_event_loop.hpp example leaves to the reader.
#pragma once

#include "korvel/async/task.hpp"

korvel::async::Task<int> compute();
