// What the async/context_var.hpp example leaves to the reader.
#pragma once

#include <string>

#include "korvel/async/task.hpp"

korvel::async::Task<void> handle_request();
