// What the async/cancellation_reason.hpp example leaves to the reader.
#pragma once

#include <korvel/async/cancelling.hpp>
#include <string>

#include "korvel/async/task.hpp"

korvel::async::Task<void> step();
void record_failure(const std::string& reason);
