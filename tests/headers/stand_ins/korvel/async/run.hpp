// What the async/run.hpp example leaves to the reader.
#pragma once

#include "korvel/async/task.hpp"

korvel::async::Task<int> main_task();
