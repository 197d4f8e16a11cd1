// What the capabilities/health.hpp example leaves to the reader: a probe of the implementation.
#pragma once

#include "korvel/async/task.hpp"

korvel::async::Task<bool> ping();
