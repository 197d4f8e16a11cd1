// What the foundation/health/checker.hpp example leaves to the reader.
#pragma once

#include "korvel/async/task.hpp"

korvel::async::Task<bool> ping_database();
