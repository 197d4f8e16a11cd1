// What the async/cancelling.hpp example leaves to the reader.
#pragma once

#include "korvel/async/task.hpp"

korvel::async::Task<void> step();
void record_failure(const char* reason);
korvel::async::Task<void> wait_for_the_user();
korvel::async::Task<void> next_step();
